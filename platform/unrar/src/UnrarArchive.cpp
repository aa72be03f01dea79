#include "unrar/dll.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr size_t READ_BLOCK_SIZE = 64 * 1024;

// A RAR5 file header as it stands in the archive.
struct Rar5FileHeader {
  std::string name;
  bool encrypted = false;
};

// A RAR 1.5-4 file header as it stands in the archive.
struct Rar4FileHeader {
  std::string name;
  unsigned unpackVersion = 0;  // 15 for RAR 1.5, 20 for RAR 2.0, 29 for RAR 2.9 to 4
  unsigned method = 0;         // 0x30 stored, 0x31 to 0x35 packed
  bool solid = false;          // packed on from the members before it
};

// Where RARReadFileData stands in the member whose header was read last.
enum class ReadState { NONE, READING, ENDED };

struct UnrarArchive {
  struct archive* reader = nullptr;
  int descriptor = -1;
  // The header read last and not yet processed.
  struct archive_entry* entry = nullptr;
  bool entryPending = false;
  // libarchive's rar5 reader passes over the encryption record of a file header
  // without marking the entry, so the file headers are read here first.
  std::vector<Rar5FileHeader> rar5Files;
  size_t entriesRead = 0;
  bool entryEncrypted = false;
  UNRARCALLBACK callback = nullptr;
  LPARAM callbackData = 0;
  // The callback stopped the member being processed.
  bool stoppedByCallback = false;
  // libarchive unpacks RAR 1.5-4 members only with the RAR 2.9 algorithm and stops
  // at the first solid member, so those members are told from this walk and their
  // extraction answers ERAR_UNKNOWN_FORMAT.
  std::vector<Rar4FileHeader> rar4Files;
  bool entryUnreadable = false;
  // libarchive stopped at a solid member: every later header comes from the walk.
  bool readerStopped = false;
  // RARReadFileData: the block shown to the callback whose bytes from blockStart
  // to blockEnd are not yet given (made on first use: a caller reading whole
  // blocks gets them in its own buffer), and a failure met after the same call
  // had given bytes, answered by the next call.
  ReadState readState = ReadState::NONE;
  std::unique_ptr<char[]> block;
  size_t blockStart = 0;
  size_t blockEnd = 0;
  int deferredResult = ERAR_SUCCESS;
};

constexpr char RAR5_SIGNATURE[] = {'R', 'a', 'r', '!', '\x1A', '\x07', '\x01', '\x00'};
constexpr uint64_t RAR5_HEAD_FILE = 2;
constexpr uint64_t RAR5_HEAD_END = 5;
constexpr uint64_t RAR5_FLAG_EXTRA_AREA = 0x01;
constexpr uint64_t RAR5_FLAG_DATA_AREA = 0x02;
constexpr uint64_t RAR5_FILE_FLAG_TIME = 0x02;
constexpr uint64_t RAR5_FILE_FLAG_CRC32 = 0x04;
constexpr uint64_t RAR5_EXTRA_ENCRYPTION = 0x01;
// Larger headers are refused by the reader as well.
constexpr uint64_t RAR5_MAXIMUM_HEADER_SIZE = 2 * 1024 * 1024;

class ByteReader {
 public:
  ByteReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  bool vint(uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (position_ >= size_) return false;
      const unsigned char byte = data_[position_++];
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  bool skip(uint64_t count) {
    if (count > size_ - position_) return false;
    position_ += static_cast<size_t>(count);
    return true;
  }
  size_t position() const { return position_; }
  size_t size() const { return size_; }
  const unsigned char* at(size_t position) const { return data_ + position; }

 private:
  const unsigned char* data_;
  size_t size_;
  size_t position_ = 0;
};

bool readAt(int descriptor, uint64_t offset, void* buffer, size_t size) {
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t count = pread(descriptor, bytes, size, static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes += count;
    size -= static_cast<size_t>(count);
    offset += static_cast<uint64_t>(count);
  }
  return true;
}

// Whether the extra area of a file header holds an encryption record.
bool hasEncryptionRecord(ByteReader extra) {
  while (extra.position() < extra.size()) {
    uint64_t size = 0;
    uint64_t type = 0;
    if (!extra.vint(size)) return false;
    const size_t start = extra.position();
    if (!extra.vint(type)) return false;
    if (type == RAR5_EXTRA_ENCRYPTION) return true;
    if (size < extra.position() - start) return false;
    if (!extra.skip(size - (extra.position() - start))) return false;
  }
  return false;
}

// Reads the file headers of a RAR5 archive (name and encryption) in order, up to
// the end header or the first header that does not read. Every step moves forward
// inside the file: a data area that runs past the end (or wraps the offset) ends
// the walk, and the reader judges the rest of the archive.
std::vector<Rar5FileHeader> readRar5FileHeaders(int descriptor) {
  std::vector<Rar5FileHeader> files;
  struct stat status;
  if (fstat(descriptor, &status) != 0 || status.st_size < 0) return files;
  const uint64_t fileSize = static_cast<uint64_t>(status.st_size);
  char signature[sizeof RAR5_SIGNATURE];
  if (!readAt(descriptor, 0, signature, sizeof signature)) return files;
  if (std::memcmp(signature, RAR5_SIGNATURE, sizeof signature) != 0) return files;
  uint64_t offset = sizeof RAR5_SIGNATURE;
  std::vector<unsigned char> header;
  for (;;) {
    const uint64_t headerStart = offset;
    // CRC32, then the header size as a vint of at most three bytes.
    unsigned char start[7];
    if (!readAt(descriptor, offset, start, sizeof start)) return files;
    ByteReader sizeReader(start + 4, 3);
    uint64_t headerSize = 0;
    if (!sizeReader.vint(headerSize) || headerSize == 0 || headerSize > RAR5_MAXIMUM_HEADER_SIZE) return files;
    offset += 4 + sizeReader.position();
    header.resize(static_cast<size_t>(headerSize));
    if (!readAt(descriptor, offset, header.data(), header.size())) return files;
    offset += headerSize;

    ByteReader fields(header.data(), header.size());
    uint64_t type = 0;
    uint64_t flags = 0;
    uint64_t extraSize = 0;
    uint64_t dataSize = 0;
    if (!fields.vint(type) || !fields.vint(flags)) return files;
    if ((flags & RAR5_FLAG_EXTRA_AREA) != 0 && !fields.vint(extraSize)) return files;
    if ((flags & RAR5_FLAG_DATA_AREA) != 0 && !fields.vint(dataSize)) return files;
    if (type == RAR5_HEAD_END) return files;
    if (type == RAR5_HEAD_FILE) {
      uint64_t fileFlags = 0;
      uint64_t value = 0;
      uint64_t nameSize = 0;
      if (!fields.vint(fileFlags) || !fields.vint(value) || !fields.vint(value)) return files;
      if ((fileFlags & RAR5_FILE_FLAG_TIME) != 0 && !fields.skip(4)) return files;
      if ((fileFlags & RAR5_FILE_FLAG_CRC32) != 0 && !fields.skip(4)) return files;
      if (!fields.vint(value) || !fields.vint(value) || !fields.vint(nameSize)) return files;
      const size_t nameStart = fields.position();
      if (!fields.skip(nameSize) || extraSize > header.size()) return files;
      Rar5FileHeader file;
      file.name.assign(reinterpret_cast<const char*>(fields.at(nameStart)), static_cast<size_t>(nameSize));
      const size_t extraStart = header.size() - static_cast<size_t>(extraSize);
      file.encrypted = hasEncryptionRecord(ByteReader(header.data() + extraStart, static_cast<size_t>(extraSize)));
      files.push_back(std::move(file));
    }
    // The data area must end inside the file, which also keeps the sum from wrapping.
    if (offset > fileSize || dataSize > fileSize - offset) return files;
    offset += dataSize;
    if (offset <= headerStart) return files;
  }
}

constexpr char RAR4_SIGNATURE[] = {'R', 'a', 'r', '!', '\x1A', '\x07', '\x00'};
constexpr unsigned RAR4_BLOCK_HEADER_SIZE = 7;
constexpr unsigned char RAR4_FILE_BLOCK = 0x74;
constexpr unsigned char RAR4_END_BLOCK = 0x7B;
constexpr unsigned RAR4_FLAG_LONG_BLOCK = 0x8000;
constexpr unsigned RAR4_FILE_FLAG_SOLID = 0x0010;
constexpr unsigned RAR4_FILE_FLAG_LARGE = 0x0100;
// Fixed fields of a file block after its 7-byte block header, up to the name.
constexpr unsigned RAR4_FILE_FIELDS_SIZE = 25;
constexpr unsigned RAR4_METHOD_STORED = 0x30;
// The oldest unpack version libarchive's algorithm reads.
constexpr unsigned RAR4_LIBRARY_UNPACK_VERSION = 29;

uint32_t little(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Reads the file headers of a RAR 1.5-4 archive (name, unpack version, method,
// solid flag) in order, up to the end block or the first block that does not read.
// Every step moves forward inside the file.
std::vector<Rar4FileHeader> readRar4FileHeaders(int descriptor) {
  std::vector<Rar4FileHeader> files;
  char signature[sizeof RAR4_SIGNATURE];
  if (!readAt(descriptor, 0, signature, sizeof signature)) return files;
  if (std::memcmp(signature, RAR4_SIGNATURE, sizeof signature) != 0) return files;
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || status.st_size < 0) return files;
  const uint64_t fileSize = static_cast<uint64_t>(status.st_size);
  uint64_t offset = sizeof RAR4_SIGNATURE;
  std::vector<unsigned char> block;
  while (offset + RAR4_BLOCK_HEADER_SIZE <= fileSize) {
    unsigned char head[RAR4_BLOCK_HEADER_SIZE];
    if (!readAt(descriptor, offset, head, sizeof head)) return files;
    const unsigned char type = head[2];
    const unsigned flags = little(head + 3, 2);
    const unsigned headerSize = little(head + 5, 2);
    if (type == RAR4_END_BLOCK || headerSize < RAR4_BLOCK_HEADER_SIZE || offset + headerSize > fileSize) return files;
    block.resize(headerSize);
    if (!readAt(descriptor, offset, block.data(), block.size())) return files;
    uint64_t dataSize = 0;
    if ((flags & RAR4_FLAG_LONG_BLOCK) != 0) {
      if (headerSize < RAR4_BLOCK_HEADER_SIZE + 4) return files;
      dataSize = little(block.data() + RAR4_BLOCK_HEADER_SIZE, 4);
    }
    if (type == RAR4_FILE_BLOCK) {
      const unsigned char* fields = block.data() + RAR4_BLOCK_HEADER_SIZE;
      size_t nameAt = RAR4_BLOCK_HEADER_SIZE + RAR4_FILE_FIELDS_SIZE;
      if ((flags & RAR4_FILE_FLAG_LARGE) != 0) nameAt += 8;
      // Every fixed field lies before the name: a block too short to hold them ends the walk.
      if (headerSize < nameAt) return files;
      if ((flags & RAR4_FILE_FLAG_LARGE) != 0) {
        dataSize |= static_cast<uint64_t>(little(fields + RAR4_FILE_FIELDS_SIZE, 4)) << 32;
      }
      const size_t nameSize = little(fields + 19, 2);
      if (nameSize > headerSize - nameAt) return files;
      Rar4FileHeader file;
      // A Unicode name follows the plain one after a zero byte.
      const char* name = reinterpret_cast<const char*>(block.data() + nameAt);
      file.name.assign(name, strnlen(name, nameSize));
      file.unpackVersion = fields[17];
      file.method = fields[18];
      file.solid = (flags & RAR4_FILE_FLAG_SOLID) != 0;
      files.push_back(std::move(file));
    }
    if (dataSize > fileSize - offset - headerSize) return files;
    offset += headerSize + dataSize;
  }
  return files;
}

// Whether libarchive can unpack the member: stored, or packed by RAR 2.9 or later.
bool libraryUnpacks(const Rar4FileHeader& file) {
  return file.method == RAR4_METHOD_STORED || file.unpackVersion >= RAR4_LIBRARY_UNPACK_VERSION;
}

// The walk's name as libarchive gives it: '/' between folders.
std::string slashedName(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// A libarchive failure while reading: memory, or anything else counts as damage.
int failureCode(struct archive* reader) {
  return archive_errno(reader) == ENOMEM ? ERAR_NO_MEMORY : ERAR_BAD_DATA;
}

bool writeAll(int descriptor, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(descriptor, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Reads the member's next block into `block` (READ_BLOCK_SIZE bytes of room) and
// shows it to the callback, which may stop there: the block's size, 0 at the
// member's end, or -1 with `result` set.
la_ssize_t readBlock(UnrarArchive& archive, char* block, int& result) {
  const la_ssize_t count = archive_read_data(archive.reader, block, READ_BLOCK_SIZE);
  if (count < 0) {
    result = failureCode(archive.reader);
    return -1;
  }
  if (count > 0 && archive.callback != nullptr &&
      archive.callback(UCM_PROCESSDATA, archive.callbackData, reinterpret_cast<LPARAM>(block),
                       static_cast<LPARAM>(count)) == -1) {
    archive.stoppedByCallback = true;
    result = ERAR_UNKNOWN;
    return -1;
  }
  return count;
}

// Reads the member's data into `descriptor`, or nowhere when it is -1.
int copyData(UnrarArchive& archive, int descriptor) {
  char block[READ_BLOCK_SIZE];
  archive.stoppedByCallback = false;
  for (;;) {
    int result = ERAR_SUCCESS;
    const la_ssize_t count = readBlock(archive, block, result);
    if (count == 0) return ERAR_SUCCESS;
    if (count < 0) return result;
    if (descriptor >= 0 && !writeAll(descriptor, block, static_cast<size_t>(count))) return ERAR_EWRITE;
  }
}

// Folders and links have no data to hand on.
bool isRegularEntry(struct archive_entry* entry) {
  const mode_t type = archive_entry_filetype(entry);
  return (type == AE_IFREG || type == 0) && archive_entry_hardlink(entry) == nullptr &&
         archive_entry_symlink(entry) == nullptr;
}

int extract(UnrarArchive& archive, const char* destName) {
  if (!isRegularEntry(archive.entry)) {
    // Folders and links have nothing to hand on.
    return archive_read_data_skip(archive.reader) == ARCHIVE_OK ? ERAR_SUCCESS : failureCode(archive.reader);
  }
  if (archive.entryEncrypted) return ERAR_MISSING_PASSWORD;
  if (destName == nullptr) return ERAR_ECREATE;

  const int descriptor = open(destName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) return ERAR_ECREATE;
  int code = copyData(archive, descriptor);
  if (close(descriptor) != 0 && code == ERAR_SUCCESS) code = ERAR_ECLOSE;
  // A file with damaged or missing data is not left behind as if it were whole;
  // one the caller stopped holds what it let through.
  if (code != ERAR_SUCCESS && !archive.stoppedByCallback) unlink(destName);
  return code;
}

// The first RARReadFileData call for the pending member: what RARProcessFile
// refuses is refused alike, and folders and links end at once.
int startReading(UnrarArchive& archive) {
  archive.entryPending = false;
  archive.stoppedByCallback = false;
  archive.blockStart = 0;
  archive.blockEnd = 0;
  if (archive.entryUnreadable) {
    if (!archive.readerStopped && archive_read_data_skip(archive.reader) != ARCHIVE_OK) {
      return failureCode(archive.reader);
    }
    return ERAR_UNKNOWN_FORMAT;
  }
  if (!isRegularEntry(archive.entry)) {
    if (archive_read_data_skip(archive.reader) != ARCHIVE_OK) return failureCode(archive.reader);
    archive.readState = ReadState::ENDED;
    return ERAR_SUCCESS;
  }
  if (archive.entryEncrypted) return ERAR_MISSING_PASSWORD;
  archive.readState = ReadState::READING;
  return ERAR_SUCCESS;
}

// Gives up to `size` bytes of the member being read into `buffer`; the count given,
// with `result` set when the member failed before anything was given.
size_t giveMemberBytes(UnrarArchive& archive, char* buffer, size_t size, int& result) {
  size_t given = 0;
  while (given < size && archive.readState == ReadState::READING) {
    if (archive.blockStart == archive.blockEnd) {
      // A whole block goes straight into the caller's buffer.
      const bool direct = size - given >= READ_BLOCK_SIZE;
      if (!direct && archive.block == nullptr) archive.block.reset(new (std::nothrow) char[READ_BLOCK_SIZE]);
      int failure = ERAR_SUCCESS;
      la_ssize_t count = -1;
      if (direct || archive.block != nullptr) {
        count = readBlock(archive, direct ? buffer + given : archive.block.get(), failure);
      } else {
        failure = ERAR_NO_MEMORY;
      }
      if (count == 0) {
        archive.readState = ReadState::ENDED;
        break;
      }
      if (count < 0) {
        archive.readState = ReadState::NONE;
        if (given == 0) {
          result = failure;
        } else {
          archive.deferredResult = failure;
        }
        break;
      }
      if (direct) {
        given += static_cast<size_t>(count);
        continue;
      }
      archive.blockStart = 0;
      archive.blockEnd = static_cast<size_t>(count);
    }
    const size_t taken = std::min(size - given, archive.blockEnd - archive.blockStart);
    std::memcpy(buffer + given, archive.block.get() + archive.blockStart, taken);
    archive.blockStart += taken;
    given += taken;
  }
  return given;
}

}  // namespace

HANDLE RAROpenArchiveEx(RAROpenArchiveDataEx* data) {
  if (data == nullptr) return nullptr;
  data->OpenResult = ERAR_SUCCESS;
  if (data->ArcName == nullptr) {
    data->OpenResult = ERAR_EOPEN;
    return nullptr;
  }
  UnrarArchive* archive = new (std::nothrow) UnrarArchive;
  if (archive == nullptr) {
    data->OpenResult = ERAR_NO_MEMORY;
    return nullptr;
  }
  archive->descriptor = open(data->ArcName, O_RDONLY | O_CLOEXEC);
  if (archive->descriptor < 0) {
    data->OpenResult = ERAR_EOPEN;
    delete archive;
    return nullptr;
  }
  archive->reader = archive_read_new();
  if (archive->reader == nullptr) {
    data->OpenResult = ERAR_NO_MEMORY;
    close(archive->descriptor);
    delete archive;
    return nullptr;
  }
  archive->rar5Files = readRar5FileHeaders(archive->descriptor);
  archive->rar4Files = readRar4FileHeaders(archive->descriptor);
  archive_read_support_format_rar(archive->reader);
  archive_read_support_format_rar5(archive->reader);
  if (archive_read_open_fd(archive->reader, archive->descriptor, READ_BLOCK_SIZE) != ARCHIVE_OK) {
    data->OpenResult = archive_errno(archive->reader) == ENOMEM ? ERAR_NO_MEMORY : ERAR_BAD_ARCHIVE;
    archive_read_free(archive->reader);
    close(archive->descriptor);
    delete archive;
    return nullptr;
  }
  return archive;
}

int RARReadHeaderEx(HANDLE handle, RARHeaderDataEx* header) {
  UnrarArchive* archive = static_cast<UnrarArchive*>(handle);
  if (archive == nullptr || header == nullptr) return ERAR_UNKNOWN;
  std::memset(header, 0, sizeof *header);
  archive->entryPending = false;
  archive->entryUnreadable = false;
  archive->readState = ReadState::NONE;
  archive->deferredResult = ERAR_SUCCESS;
  const Rar4FileHeader* known =
      archive->entriesRead < archive->rar4Files.size() ? &archive->rar4Files[archive->entriesRead] : nullptr;
  if (known != nullptr && (known->solid || archive->readerStopped)) {
    // libarchive refuses the header of a solid member and reads nothing after it.
    archive->readerStopped = true;
    ++archive->entriesRead;
    std::strncpy(header->FileName, slashedName(known->name).c_str(), sizeof header->FileName - 1);
    if (known->solid) header->Flags |= RHDF_SOLID;
    header->UnpVer = known->unpackVersion;
    header->Method = known->method;
    archive->entryEncrypted = false;
    archive->entryUnreadable = true;
    archive->entryPending = true;
    return ERAR_SUCCESS;
  }
  if (archive->readerStopped) return ERAR_END_ARCHIVE;
  const int result = archive_read_next_header(archive->reader, &archive->entry);
  if (result == ARCHIVE_EOF) return ERAR_END_ARCHIVE;
  if (result != ARCHIVE_OK && result != ARCHIVE_WARN) return failureCode(archive->reader);
  const size_t index = archive->entriesRead++;

  const char* name = archive_entry_pathname_utf8(archive->entry);
  if (name == nullptr) name = archive_entry_pathname(archive->entry);
  if (name != nullptr) {
    std::strncpy(header->FileName, name, sizeof header->FileName - 1);
  }
  archive->entryEncrypted = archive_entry_is_encrypted(archive->entry) != 0;
  if (index < archive->rar5Files.size() && archive->rar5Files[index].encrypted &&
      (name == nullptr || archive->rar5Files[index].name == name)) {
    archive->entryEncrypted = true;
  }
  if (archive->entryEncrypted) header->Flags |= RHDF_ENCRYPTED;
  if (archive_entry_size_is_set(archive->entry)) {
    const uint64_t size = static_cast<uint64_t>(archive_entry_size(archive->entry));
    header->UnpSize = static_cast<unsigned int>(size & 0xFFFFFFFFu);
    header->UnpSizeHigh = static_cast<unsigned int>(size >> 32);
  }
  // libarchive does not tell the packing method; the walk of RAR 1.5-4 headers does.
  if (known != nullptr && name != nullptr && slashedName(known->name) == name) {
    header->UnpVer = known->unpackVersion;
    header->Method = known->method;
    archive->entryUnreadable = !libraryUnpacks(*known);
  }
  archive->entryPending = true;
  return ERAR_SUCCESS;
}

int RARProcessFile(HANDLE handle, int operation, const char*, const char* destName) {
  UnrarArchive* archive = static_cast<UnrarArchive*>(handle);
  if (archive == nullptr || !archive->entryPending) return ERAR_UNKNOWN;
  archive->entryPending = false;
  if (archive->entryUnreadable) {
    // Nothing of the member is unpacked, so no wrong bytes pass for its content.
    if (!archive->readerStopped && archive_read_data_skip(archive->reader) != ARCHIVE_OK) {
      return failureCode(archive->reader);
    }
    return operation == RAR_SKIP ? ERAR_SUCCESS : ERAR_UNKNOWN_FORMAT;
  }
  switch (operation) {
    case RAR_SKIP:
      return archive_read_data_skip(archive->reader) == ARCHIVE_OK ? ERAR_SUCCESS : failureCode(archive->reader);
    case RAR_TEST:
      if (archive->entryEncrypted) return ERAR_MISSING_PASSWORD;
      return copyData(*archive, -1);
    case RAR_EXTRACT:
      return extract(*archive, destName);
    default:
      return ERAR_UNKNOWN;
  }
}

int RARReadFileData(HANDLE handle, char* buffer, unsigned int size, unsigned int* count) {
  UnrarArchive* archive = static_cast<UnrarArchive*>(handle);
  if (count != nullptr) *count = 0;
  if (archive == nullptr || count == nullptr || (buffer == nullptr && size > 0)) return ERAR_UNKNOWN;
  if (archive->entryPending) {
    const int started = startReading(*archive);
    if (started != ERAR_SUCCESS) return started;
  }
  if (archive->deferredResult != ERAR_SUCCESS) {
    const int deferred = archive->deferredResult;
    archive->deferredResult = ERAR_SUCCESS;
    return deferred;
  }
  if (archive->readState == ReadState::NONE) return ERAR_UNKNOWN;
  int result = ERAR_SUCCESS;
  *count = static_cast<unsigned int>(giveMemberBytes(*archive, buffer, size, result));
  return result;
}

void RARSetCallback(HANDLE handle, UNRARCALLBACK callback, LPARAM userData) {
  UnrarArchive* archive = static_cast<UnrarArchive*>(handle);
  if (archive == nullptr) return;
  archive->callback = callback;
  archive->callbackData = userData;
}

int RARCloseArchive(HANDLE handle) {
  UnrarArchive* archive = static_cast<UnrarArchive*>(handle);
  if (archive == nullptr) return ERAR_ECLOSE;
  int code = archive_read_free(archive->reader) == ARCHIVE_OK ? ERAR_SUCCESS : ERAR_ECLOSE;
  if (close(archive->descriptor) != 0) code = ERAR_ECLOSE;
  delete archive;
  return code;
}
