#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "src/dlp/cap/extract/DataFilter.h"

namespace cf {

// Reads a ZIP archive as a stream, in file order and without seeking: each member
// (stored, or inflated from deflate) becomes a new item named by its path;
// encrypted members and other compression methods are announced and passed over.
// At the central directory the filter stops with -1 when metadata is not wanted,
// otherwise it walks the directory and gives the archive comment as metadata.
//
// Office Open XML and OpenDocument packages are ZIP archives: their rels parts
// register relationships with this filter (`addPackageRelation`), and
// `makeChildFilter` then gives each part the filter its relationship type asks for.
// A workbook whose shared strings were set as the string table has them shown in
// its cells: the shared-strings part then gives no text of its own, and only the
// strings no cell used are handed on, once, as that part's text at the end of the
// package.
class ZipDataFilter : public DataFilter {
 public:
  explicit ZipDataFilter(const FilterSettings& settings);
  ~ZipDataFilter() override;

  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;
  // Gives what a truncated archive left unannounced; 0 for a whole archive.
  int finalUpdate(char* out, size_t outSize, FilterChainState& state) override;

  // rels parts get the relationships filter; parts named by a registered
  // relationship get the filter of its type; anything else is left to the content.
  std::unique_ptr<DataFilter> makeChildFilter(const char* data, size_t len, const std::string& mime,
                                              const std::string& itemName, const FilterSettings& settings,
                                              const FilterChainState* state) override;

  // Content left unread before the archive is read (a workbook's shared-string
  // table dropped, say); the first call tells the chain.
  void noteSkippedContent(const std::string& cause) { skippedBeforeReading_ = cause; }

 private:
  enum class Phase {
    RECORD,      // the signature and fixed fields of the next record
    NAME,        // a member's path
    MEMBER,      // a member's data
    DESCRIPTOR,  // the data descriptor after a member
    COMMENT,     // the archive comment after the end record
    FINISHED,    // the central directory ended the reading
  };

  // Records the filter reads: local file header, central directory header, end of
  // central directory, the two Zip64 end records, data descriptor.
  static constexpr size_t MAX_RECORD_SIZE = 56;

  void startRecord();
  // Acts on a complete record; returns -1 when the archive cannot be read on.
  int onRecord(const char*& cursor, const char* end, FilterChainState& state);
  // After the whole path of a member: decides how its data is read. -1 when the
  // end of its data cannot be found.
  int startMember(FilterChainState& state);
  // Takes the sizes of a Zip64 extra field, when the member's extra field holds one.
  void readZip64Extra();
  // Member data into `sink` (at most `room` bytes); true when the member's data ended
  // or the rest of it is left unread at a limit.
  bool readMember(const char*& cursor, const char* end, char* sink, size_t room, size_t& written, bool& failed,
                  FilterChainState& state);
  // Leaves the rest of the member unread: past it when its compressed size is
  // known, otherwise with the rest of the archive, whose next record cannot be
  // found without inflating.
  void leaveMemberUnread(FilterChainState& state, const std::string& cause);
  void endMember();
  // The member's data as far as it is in `out`'s reach; see update.
  int readMemberData(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state,
                     bool& again);
  // Hands over the held-back start of a member with the announcement.
  int announce(char* out, size_t outSize, FilterChainState& state);
  int emitBacklog(char* out, size_t outSize);
  // The package's members are all read: the shared-strings part is announced
  // again, with no text yet, so that the items before it finish their cells first.
  bool announceUnusedStrings(FilterChainState& state);
  // The text of the part announced again: the strings no cell used.
  int emitUnusedStrings(char* out, size_t outSize);
  // Filter of the shared-strings part when the string table is set: nothing for
  // the member, plain lines for the strings handed on at the end.
  std::unique_ptr<DataFilter> sharedStringsFilter();

  unsigned char header_[MAX_RECORD_SIZE] = {};
  uint32_t headerRead_ = 0;
  uint32_t headerSize_ = 4;
  uint64_t skipRemaining_ = 0;
  uint32_t nameRemaining_ = 0;
  bool centralDirectoryReached_ = false;
  z_stream inflater_;
  bool inflaterReady_ = false;

  Phase phase_ = Phase::RECORD;
  std::string memberName_;
  uint16_t memberFlags_ = 0;
  uint16_t memberMethod_ = 0;
  uint16_t extraLength_ = 0;
  // The member's extra field, read after its path.
  std::string memberExtra_;
  // The local header's 4-byte original size, all ones when the size is in the
  // Zip64 extra field.
  uint32_t originalSize32_ = 0;
  // A Zip64 extra field makes the sizes of the member's data descriptor 8 bytes each.
  bool memberZip64_ = false;
  // Compressed bytes of the member still to read; unknown (deflate with a data
  // descriptor) reads until the deflate stream ends.
  uint64_t compressedRemaining_ = 0;
  bool sizeUnknown_ = false;
  // Compressed bytes taken and bytes given by the member being inflated.
  uint64_t memberTaken_ = 0;
  uint64_t memberGiven_ = 0;
  // A member left unread at a limit whose end is unknown: nothing more is read.
  bool abandoned_ = false;
  std::string skippedBeforeReading_;
  uint32_t commentRemaining_ = 0;
  // The first output of a member is held back until it fills one output buffer or
  // the member ends, so the item's type is told from the same bytes however the
  // archive was cut into chunks.
  bool announcing_ = false;
  std::vector<char> firstOutput_;
  size_t heldBack_ = 0;
  size_t backlogSent_ = 0;
  std::vector<char> backlog_;
  // The first member named like the shared-strings part, for packages whose
  // relationships come after it.
  std::string sharedStringsMember_;
  bool sharedStringsPartRead_ = false;
  enum class UnusedStrings { PENDING, ANNOUNCED, HANDED_ON } unusedStrings_ = UnusedStrings::PENDING;
};

}  // namespace cf
