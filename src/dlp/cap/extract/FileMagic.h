#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/MagicDatabase.h"

namespace cf {

// How finely a detection tells texts apart, by what the loaded rules read.
// CLASSIFY: answers of the "text/" family go to the n-gram classifier; only
// rules that name text types care which text type a file is. SKIP: libmagic's
// answer stands (the one the classifier gives when it finds the text plain).
// READ_TYPES_ONLY: nor does any rule name a type that only libmagic's text search
// tests give (unreadTextSearchTypes()): texts are typed without those of these
// tests whose types nothing reads, libmagic's costliest, so such a text is
// plain text unless its extension says otherwise. PLAIN_UNLESS_MARKED: nor does
// any rule name a type that a test the screen for UTF-8 text cannot rule out
// gives (unscreenedTextTypes()): UTF-8 text that bears no mark of another type
// (markup, JSON, a mail's header fields, nor what any test that gives a type
// looks for with its first line: a script's "#!" line, "%PDF-", "{\rtf"...) is
// typed by libmagic's own checks alone (plain text, or CSV), without its
// database's tests.
enum class TextCategories { CLASSIFY, SKIP, READ_TYPES_ONLY, PLAIN_UNLESS_MARKED };

// The process-wide file-type detector: libmagic over the compiled database
// "magic.mgc" gives a first MIME type from the first bytes; an n-gram text
// classifier, whose categories are MIME types, refines answers of the "text/"
// family for data of 70 bytes or more; for a few generic answers the file's
// extension decides.
//
// The database is read once at start; from it copies are derived without the
// text search tests whose types neither the filter chain nor this detector
// reads, for the detections that READ_TYPES_ONLY allows: one for any data, and
// for UTF-8 text the binary tests such text may match and the text tests apart
// (libmagic's two passes, each walking only its own tests), the text tests also
// without the searches that a quick look rules out.
//
// Neither a libmagic handle nor a classifier handle may be used by two threads at
// once, so every thread that detects types gets handles of its own, opened at its
// first detection from the same database and fingerprints: scanners and jobs type
// side by side. Building the detector changes the process's current directory to
// the resources' "LM" folder, once.
class FileMagic {
 public:
  // The single detector over the program's resources folder, built at the first
  // call and destroyed at process exit.
  static FileMagic& instance();

  // A detector over the resources in `resourcesFolder` (with a trailing '/'):
  // "magic.mgc" and "LM/fpdb.conf" with the fingerprints it names. A part whose
  // resources fail to load is logged once and left switched off; libmagic falls
  // back to the system's database first.
  explicit FileMagic(const std::string& resourcesFolder);
  ~FileMagic();
  FileMagic(const FileMagic&) = delete;
  FileMagic& operator=(const FileMagic&) = delete;

  // Detects the type of `data`; `path` (may be null) gives the extension for the
  // generic answers. `mime` is cleared when libmagic is unavailable.
  void buffer(const char* data, unsigned long length, std::string& mime, const char* path,
              TextCategories categories = TextCategories::CLASSIFY) const;
  // Detects the type of the first 64 KiB of the file; an unreadable file is
  // detected as empty data. `size` is not used.
  void file(const std::string& path, std::string& mime, unsigned long size,
            TextCategories categories = TextCategories::CLASSIFY) const;

  // The MIME types that the text search tests left out of the READ_TYPES_ONLY
  // database can give, sorted: a rule that names one needs the whole database.
  // Empty when there is no such database (libmagic's system database is used,
  // or ours could not be read as data).
  const std::vector<std::string>& unreadTextSearchTypes() const;
  // The types that tests of the READ_TYPES_ONLY database can give UTF-8 text
  // where the screen for such text cannot rule them out, sorted: a rule that
  // names one needs them asked. Empty when there is no such database.
  const std::vector<std::string>& unscreenedTextTypes() const;

  // Whether libmagic's check of text encodings calls `data` text (ASCII, UTF-8,
  // UTF-16, a legacy 8-bit charset...), whatever type its tests give it. False
  // when libmagic is unavailable.
  bool isText(const char* data, unsigned long length) const;

  // Texts shorter than this are left to libmagic and the extension tables.
  static constexpr unsigned long MIN_CLASSIFIED_LENGTH = 70;
  static constexpr unsigned long FILE_PREFIX_LENGTH = 65536;
  // libmagic's database names every type it can from this many first bytes;
  // what lies beyond is looked at only when the answer leaves the type open.
  static constexpr unsigned long TYPED_PREFIX_LENGTH = 16384;
  // The classifier's n-gram profile of a text settles within its first bytes.
  static constexpr unsigned long CLASSIFIED_PREFIX_LENGTH = 4096;

  // The handles of one thread (libmagic and the classifier); public for the
  // thread-local table that holds them.
  struct ThreadHandles;

 private:
  struct CStringLess {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
  };
  using ExtensionTable = std::map<const char*, const char*, CStringLess>;

  // This thread's handles for this detector, opened at its first use; null when
  // libmagic cannot be opened.
  ThreadHandles* handlesOfThisThread() const;
  std::unique_ptr<ThreadHandles> openHandles() const;
  // libmagic's answer for `data`, from the first bytes unless they leave it open.
  std::string magicType(ThreadHandles& handles, const char* data, unsigned long length,
                        TextCategories categories) const;
  // Whether `data` is UTF-8 text that PLAIN_UNLESS_MARKED types without the
  // database's tests: no test of it can match.
  bool isUnmarkedUtf8Text(const char* data, unsigned long length) const;
  // Derives the copies of the database for READ_TYPES_ONLY from the whole one.
  void deriveReadTypesDatabase(const std::string& path);
  // libmagic's answer for the first `length` bytes of `data`, from the copy of
  // its database that `categories` and the bytes allow.
  std::string typedPrefix(ThreadHandles& handles, const char* data, unsigned long length,
                          TextCategories categories) const;
  // Lets the classifier decide a text type; false when it found no candidate.
  bool classifyText(ThreadHandles& handles, const char* data, unsigned long length, std::string& mime,
                    const char* path) const;
  void adjustByExtension(std::string& mime, const char* path) const;

  // Where libmagic's database comes from.
  enum class Database { NONE, RESOURCES, SYSTEM };

  const std::uint64_t id_;  // tells this detector's handles from another's in a thread
  Database database_ = Database::NONE;
  // The resources' database read once; every thread's handle reads it in place.
  std::shared_ptr<const std::vector<char>> databaseBytes_;
  // Its copies for READ_TYPES_ONLY; null when there are none.
  std::shared_ptr<const ReducedMagicDatabase> reduced_;
  std::string fingerprintList_;    // "LM/fpdb.conf", absolute
  std::string fingerprintFolder_;  // "LM/", absolute: the list names its files relative to it
  bool classifierLoads_ = false;
  ExtensionTable generalTable_;
  ExtensionTable sourceTable_;
};

}  // namespace cf
