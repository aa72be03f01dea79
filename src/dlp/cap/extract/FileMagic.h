#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <string>

struct magic_set;

namespace cf {

// The process-wide file-type detector: libmagic over the compiled database
// "magic.mgc" gives a first MIME type; an n-gram text classifier, whose
// categories are MIME types, refines answers of the "text/" family for data of
// 70 bytes or more; for a few generic answers the file's extension decides.
//
// Neither libmagic nor the classifier's shared result buffer may be used by two
// threads at once, so one lock serialises every detection. Building the
// detector changes the process's current directory to the resources' "LM"
// folder, once, because the classifier opens its fingerprints by relative name.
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
  void buffer(const char* data, unsigned long length, std::string& mime, const char* path) const;
  // Detects the type of the first 64 KiB of the file; an unreadable file is
  // detected as empty data. `size` is not used.
  void file(const std::string& path, std::string& mime, unsigned long size) const;

  // Texts shorter than this are left to libmagic and the extension tables.
  static const unsigned long MIN_CLASSIFIED_LENGTH = 70;
  static const unsigned long FILE_PREFIX_LENGTH = 65536;

 private:
  struct CStringLess {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
  };
  using ExtensionTable = std::map<const char*, const char*, CStringLess>;

  // Lets the classifier decide a text type; false when it found no candidate.
  bool classifyText(const char* data, unsigned long length, std::string& mime, const char* path) const;
  void adjustByExtension(std::string& mime, const char* path) const;

  mutable std::mutex lock_;
  magic_set* magic_ = nullptr;  // libmagic's handle
  ExtensionTable generalTable_;
  ExtensionTable sourceTable_;
  void* textcat_ = nullptr;     // the classifier's handle
  void* candidates_ = nullptr;  // its result buffer, filled by each classification
  mutable std::string classifierInput_;  // the text being classified, zero-terminated
};

}  // namespace cf
