#include "src/base/server/TarMemberReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qvp {

namespace {

constexpr size_t TAR_BLOCK = 512;
constexpr size_t READ_WINDOW = 64 << 10;
// No file system takes a path this long; a longer name or link is no honest one.
constexpr uint64_t MAX_NAME_BYTES = 64 << 10;
// libarchive reads no extended header past 1 MiB.
constexpr uint64_t MAX_EXTENDED_HEADER_BYTES = 1 << 20;
// The keys a record parser compares: a longer one is none of those it knows,
// but may still start with a prefix it knows.
constexpr size_t MAX_KEY_BYTES = 64;

// Header fields: offset and length.
constexpr size_t NAME_AT = 0, NAME_LENGTH = 100;
constexpr size_t SIZE_AT = 124, SIZE_LENGTH = 12;
// The other number fields: mode, owner, group (8 bytes each), time (12), and
// the device numbers (8 each).
constexpr size_t NUMBER_FIELDS[][2] = {{100, 8}, {108, 8}, {116, 8}, {136, 12}, {329, 8}, {337, 8}};
constexpr size_t CHECKSUM_AT = 148, CHECKSUM_LENGTH = 8;
constexpr size_t TYPE_AT = 156;
constexpr size_t LINK_AT = 157, LINK_LENGTH = 100;
constexpr size_t MAGIC_AT = 257, MAGIC_AND_VERSION_LENGTH = 8;
constexpr size_t PREFIX_AT = 345, PREFIX_LENGTH = 155;
// An old GNU header's sparse map, its continuation flag and real size.
constexpr size_t GNU_SPARSE_AT = 386, GNU_SPARSE_END = 495;
// The magic and version of a POSIX header and of an old GNU one (its last
// byte the string's NUL). Readers tell other "ustar" headers apart each their
// own way (libarchive takes the prefix field of any of them).
const char POSIX_MAGIC[] = "ustar\0" "00";
const char GNU_MAGIC[] = "ustar  ";
static_assert(sizeof POSIX_MAGIC - 1 == MAGIC_AND_VERSION_LENGTH && sizeof GNU_MAGIC == MAGIC_AND_VERSION_LENGTH,
              "a magic and version fill their fields");
// A binary number field starts with this byte; readers take other high bytes
// for other things (a negative number, text).
constexpr unsigned char BINARY_NUMBER_MARK = 0x80;

// A header number field in the one form tar readers all read alike: octal
// digits after optional blanks, then nothing but blanks and NULs; or the byte
// 0x80 and a big-endian binary number. False for anything else (a tab, a sign,
// text after the digits, another mark), which readers read each their own way.
bool tarNumber(const unsigned char* field, size_t length, uint64_t& value) {
  value = 0;
  if (field[0] == BINARY_NUMBER_MARK) {
    for (size_t i = 1; i < length; ++i) {
      if (value > (UINT64_MAX >> 8)) return false;
      value = (value << 8) | field[i];
    }
    return true;
  }
  size_t i = 0;
  while (i < length && field[i] == ' ') ++i;
  for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value > (UINT64_MAX >> 3)) return false;
    value = (value << 3) | static_cast<uint64_t>(field[i] - '0');
  }
  for (; i < length; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return false;
  }
  return true;
}

// A header whose checksum is wrong is skipped by tar, which then looks for the
// next header in the blocks after it: a walk that took it would see other
// members than tar. Old writers summed the bytes as signed chars.
bool checksumMatches(const unsigned char* header) {
  uint64_t stated = 0;
  // libarchive takes a checksum of octal digits, blanks and NULs only.
  if (header[CHECKSUM_AT] == BINARY_NUMBER_MARK || !tarNumber(header + CHECKSUM_AT, CHECKSUM_LENGTH, stated)) {
    return false;
  }
  int64_t unsignedSum = 0;
  int64_t signedSum = 0;
  for (size_t i = 0; i < TAR_BLOCK; ++i) {
    const bool inField = i >= CHECKSUM_AT && i < CHECKSUM_AT + CHECKSUM_LENGTH;
    const unsigned char byte = inField ? ' ' : header[i];
    unsignedSum += byte;
    signedSum += static_cast<signed char>(byte);
  }
  return static_cast<int64_t>(stated) == unsignedSum || static_cast<int64_t>(stated) == signedSum;
}

std::string fieldText(const unsigned char* field, size_t length) {
  const char* text = reinterpret_cast<const char*>(field);
  return std::string(text, strnlen(text, length));
}

// The header's own name: a POSIX header may put the path's folders in its
// prefix field (a GNU header keeps other things there).
std::string headerName(const unsigned char* header) {
  const std::string name = fieldText(header + NAME_AT, NAME_LENGTH);
  if (memcmp(header + MAGIC_AT, POSIX_MAGIC, MAGIC_AND_VERSION_LENGTH) != 0 || header[PREFIX_AT] == '\0') return name;
  // A prefix that ends in '/' gets no second one.
  const std::string prefix = fieldText(header + PREFIX_AT, PREFIX_LENGTH);
  return prefix.back() == '/' ? prefix + name : prefix + "/" + name;
}

bool isDecimal(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// An old GNU header ("ustar  "): its sparse fields are honoured by some tar
// programs whatever the member's type, so a regular member that fills them
// unpacks to more than its data.
bool hasGnuSparseFields(const unsigned char* header) {
  if (memcmp(header + MAGIC_AT, GNU_MAGIC, MAGIC_AND_VERSION_LENGTH) != 0) return false;
  return std::any_of(header + GNU_SPARSE_AT, header + GNU_SPARSE_END, [](unsigned char byte) { return byte != 0; });
}

bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// Keys whose records make a member unpack to more than its data: GNU sparse
// members, and the real size and hole map other archivers write beside the data.
bool isSparseKey(const std::string& key) {
  return startsWith(key, "GNU.sparse.") || key == "SCHILY.realsize" || key == "SUN.holesdata";
}

// The blocks `length` bytes take; past any archive's size when they would not fit
// in the type.
uint64_t paddedToBlocks(uint64_t length) {
  const uint64_t padding = (TAR_BLOCK - length % TAR_BLOCK) % TAR_BLOCK;
  return length > UINT64_MAX - padding ? UINT64_MAX : length + padding;
}

}  // namespace

TarMemberReader::TarMemberReader(int fd, uint64_t archiveSize)
    : fd_(fd), archiveSize_(archiveSize), window_(READ_WINDOW) {}

TarMemberReader::Step TarMemberReader::refuse(const char* reason) {
  refusal_ = reason;
  return Step::Refused;
}

bool TarMemberReader::read(unsigned char* out, size_t length) {
  while (length > 0) {
    if (position_ < windowStart_ || position_ >= windowStart_ + windowLength_) {
      if (position_ >= archiveSize_) return false;
      const size_t wanted = static_cast<size_t>(std::min<uint64_t>(window_.size(), archiveSize_ - position_));
      ssize_t count;
      do {
        count = pread(fd_, window_.data(), wanted, static_cast<off_t>(position_));
      } while (count < 0 && errno == EINTR);
      if (count <= 0) return false;
      windowStart_ = position_;
      windowLength_ = static_cast<size_t>(count);
    }
    const size_t at = static_cast<size_t>(position_ - windowStart_);
    const size_t taken = std::min(length, windowLength_ - at);
    memcpy(out, window_.data() + at, taken);
    out += taken;
    length -= taken;
    position_ += taken;
  }
  return true;
}

bool TarMemberReader::skip(uint64_t length) {
  if (length > archiveSize_ - position_) return false;
  position_ += length;
  return true;
}

// Tar writes two zero blocks at the end and pads the archive with zeros; a
// header after a zero block is read by tar, which takes a lone zero block for
// a gap, but not by a walk that stopped there.
bool TarMemberReader::restIsZeros() {
  unsigned char piece[TAR_BLOCK];
  while (position_ < archiveSize_) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(sizeof piece, archiveSize_ - position_));
    if (!read(piece, length)) return false;
    if (std::any_of(piece, piece + length, [](unsigned char byte) { return byte != 0; })) return false;
  }
  return true;
}

// One record, "<length> <key>=<value>\n", of the `left` bytes of an extended
// header. A value is kept only for the keys that say what the member unpacks to
// and where; the others, whatever their length, are stepped over.
bool TarMemberReader::readPaxRecord(uint64_t& left, Pending& pending) {
  uint64_t recordLength = 0;
  size_t digits = 0;
  unsigned char byte = 0;
  for (;;) {
    if (left == 0 || !readByte(byte)) return false;
    --left;
    if (byte == ' ' && digits > 0) break;
    if (byte < '0' || byte > '9' || digits == 19) return false;
    recordLength = recordLength * 10 + (byte - '0');
    ++digits;
  }
  // The length counts itself and the blank; the rest is "key=value\n".
  if (recordLength < digits + 1 + 3) return false;
  uint64_t rest = recordLength - digits - 1;
  if (rest > left) return false;
  left -= rest;
  std::string key;
  bool keyTooLong = false;
  for (;;) {
    if (rest == 0 || !readByte(byte)) return false;
    --rest;
    if (byte == '=') break;
    // libarchive ends the key at a NUL and then gives up on the header.
    if (byte == '\0') return false;
    if (key.size() < MAX_KEY_BYTES) {
      key += static_cast<char>(byte);
    } else {
      keyTooLong = true;
    }
  }
  if (key.empty() || rest == 0) return false;
  const uint64_t valueLength = rest - 1;
  const bool kept = !keyTooLong && (key == "size" || key == "path" || key == "linkpath");
  std::string value;
  if (kept) {
    if (valueLength > MAX_NAME_BYTES) return false;
    value.resize(static_cast<size_t>(valueLength));
    if (!read(reinterpret_cast<unsigned char*>(&value[0]), value.size())) return false;
    // A name or number ends at a NUL for libarchive, and not for this walk.
    if (value.find('\0') != std::string::npos) return false;
  } else if (!skip(valueLength)) {
    return false;
  }
  if (!readByte(byte) || byte != '\n') return false;

  if (isSparseKey(key)) pending.sparse = true;
  if (keyTooLong) return true;
  if (key == "size") {
    if (!isDecimal(value, pending.size)) return false;
    pending.hasSize = true;
  }
  if (key == "path") pending.paxPath = value;
  if (key == "linkpath") pending.linkTargets.push_back(value);
  return true;
}

bool TarMemberReader::readPaxRecords(uint64_t length, Pending& pending) {
  if (length > MAX_EXTENDED_HEADER_BYTES) return false;
  uint64_t left = length;
  while (left > 0) {
    if (!readPaxRecord(left, pending)) return false;
  }
  return skip(paddedToBlocks(length) - length);
}

bool TarMemberReader::readLongName(uint64_t length, std::string& name) {
  if (length > MAX_NAME_BYTES) return false;
  std::string text(static_cast<size_t>(length), '\0');
  if (!read(reinterpret_cast<unsigned char*>(&text[0]), text.size())) return false;
  name = text.substr(0, strnlen(text.c_str(), text.size()));
  return skip(paddedToBlocks(length) - length);
}

TarMemberReader::Step TarMemberReader::next(TarMember& member) {
  if (!skip(dataToSkip_)) return refuse("it cannot be read whole");
  dataToSkip_ = 0;
  Pending pending;
  // An extended header or long name read, which must be followed by its member.
  bool memberAnnounced = false;
  unsigned char header[TAR_BLOCK];
  for (;;) {
    const bool atEnd = position_ == archiveSize_;
    // An archive may end right after a member, without its closing zeros.
    if (atEnd) return memberAnnounced ? refuse("an extended header is followed by no member") : Step::End;
    if (!read(header, sizeof header)) return refuse("it cannot be read whole");
    if (std::all_of(header, header + TAR_BLOCK, [](unsigned char byte) { return byte == 0; })) {
      if (memberAnnounced) return refuse("an extended header is followed by no member");
      return restIsZeros() ? Step::End : refuse("a header follows a zero block that ends the archive");
    }
    // A compressed archive has no tar header first: tar would inflate it.
    if (memcmp(header + MAGIC_AT, "ustar", 5) != 0) return refuse("it is not a plain tar archive");
    if (memcmp(header + MAGIC_AT, POSIX_MAGIC, MAGIC_AND_VERSION_LENGTH) != 0 &&
        memcmp(header + MAGIC_AT, GNU_MAGIC, MAGIC_AND_VERSION_LENGTH) != 0) {
      return refuse("a header is of no known tar variant");
    }
    if (!checksumMatches(header)) return refuse("a header's checksum is wrong");
    uint64_t size = 0;
    if (!tarNumber(header + SIZE_AT, SIZE_LENGTH, size)) return refuse("a member's size cannot be read");
    // A header whose numbers are none is one that tar programs tell apart from
    // another format's (a xar archive's table of contents) each their own way.
    for (const auto& field : NUMBER_FIELDS) {
      uint64_t number = 0;
      if (!tarNumber(header + field[0], field[1], number)) return refuse("a header's numbers cannot be read");
    }
    const char type = static_cast<char>(header[TYPE_AT]);
    if (type == 'x') {
      if (!readPaxRecords(size, pending)) return refuse("an extended header cannot be read");
      memberAnnounced = true;
      continue;
    }
    if (type == 'g') {
      Pending global;
      if (!readPaxRecords(size, global)) return refuse("an extended header cannot be read");
      if (global.setsMember()) return refuse("a global header sets the size, name or link of every member");
      continue;
    }
    if (type == 'L' || type == 'K') {
      std::string name;
      if (!readLongName(size, name)) return refuse("a long name cannot be read");
      // libarchive reads an empty one otherwise than a fall back on the header's name.
      if (name.empty()) return refuse("a long name is empty");
      if (type == 'L') {
        pending.longName = name;
      } else {
        pending.linkTargets.push_back(name);
      }
      memberAnnounced = true;
      continue;
    }

    // Which of the two names wins depends, for libarchive, on the order of the
    // headers that give them.
    if (!pending.paxPath.empty() && !pending.longName.empty()) return refuse("a member is given two long names");
    member = TarMember();
    member.type = type;
    member.name = !pending.paxPath.empty() ? pending.paxPath
                  : !pending.longName.empty() ? pending.longName
                                              : headerName(header);
    const std::string link = fieldText(header + LINK_AT, LINK_LENGTH);
    if (!link.empty()) member.linkTargets.push_back(link);
    member.linkTargets.insert(member.linkTargets.end(), pending.linkTargets.begin(), pending.linkTargets.end());
    member.size = pending.hasSize ? pending.size : size;
    member.sparse = type == 'S' || pending.sparse || hasGnuSparseFields(header);
    dataToSkip_ = paddedToBlocks(member.size);
    return Step::Member;
  }
}

}  // namespace qvp
