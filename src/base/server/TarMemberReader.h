#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvp {

// One member of a tar archive as a tar program sees it, once the headers in
// front of it (pax extended headers, GNU long names) are applied.
struct TarMember {
  char type = '0';
  std::string name;
  // Every link target the member's headers state: the header's own field, a GNU
  // long link name and pax "linkpath" records. Tar programs differ on which of
  // them wins, so each one counts.
  std::vector<std::string> linkTargets;
  // The size of the member's data, a pax "size" record before the header's field.
  uint64_t size = 0;
  // The member unpacks to more than its data: a GNU sparse member, or one whose
  // pax records give a size or a map of holes apart from the data.
  bool sparse = false;
};

// Reads the headers of a plain tar archive member by member and steps over the
// members' data, the way a tar program reads them. What a tar program would
// read otherwise than a plain walk of the headers ends the walk as refused: a
// header that is no ustar header or whose checksum is wrong, an extended header
// or long name that cannot be parsed, a global header that changes the size,
// name or link of every member after it, data running past the archive's end,
// and anything but zeros after the end of the archive.
class TarMemberReader {
 public:
  enum class Step { Member, End, Refused };

  // `fd` is read from offset 0 up to `archiveSize` bytes.
  TarMemberReader(int fd, uint64_t archiveSize);

  // The next member; its data is stepped over on the following call.
  Step next(TarMember& member);
  // Why the archive was refused, as a phrase ("a header's checksum is wrong").
  const std::string& refusal() const { return refusal_; }

 private:
  // What the headers in front of a member say of it.
  struct Pending {
    bool hasSize = false;
    uint64_t size = 0;
    std::string paxPath;
    std::string longName;
    std::vector<std::string> linkTargets;
    bool sparse = false;
    bool setsMember() const { return hasSize || !paxPath.empty() || !linkTargets.empty() || sparse; }
  };

  Step refuse(const char* reason);
  bool read(unsigned char* out, size_t length);
  bool readByte(unsigned char& byte) { return read(&byte, 1); }
  bool skip(uint64_t length);
  bool restIsZeros();
  bool readPaxRecords(uint64_t length, Pending& pending);
  bool readPaxRecord(uint64_t& left, Pending& pending);
  bool readLongName(uint64_t length, std::string& name);

  int fd_;
  uint64_t archiveSize_;
  // The offset of the next byte to read, and the bytes read ahead from
  // `windowStart_` on.
  uint64_t position_ = 0;
  uint64_t windowStart_ = 0;
  size_t windowLength_ = 0;
  std::vector<unsigned char> window_;
  uint64_t dataToSkip_ = 0;
  std::string refusal_;
};

}  // namespace qvp
