#include "unrar/dll.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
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

// Reads the member's data into `descriptor`, or nowhere when it is -1; each block
// is shown to the callback first, which may stop there.
int copyData(UnrarArchive& archive, int descriptor) {
  char block[READ_BLOCK_SIZE];
  archive.stoppedByCallback = false;
  for (;;) {
    const la_ssize_t count = archive_read_data(archive.reader, block, sizeof block);
    if (count == 0) return ERAR_SUCCESS;
    if (count < 0) return failureCode(archive.reader);
    if (archive.callback != nullptr &&
        archive.callback(UCM_PROCESSDATA, archive.callbackData, reinterpret_cast<LPARAM>(block),
                         static_cast<LPARAM>(count)) == -1) {
      archive.stoppedByCallback = true;
      return ERAR_UNKNOWN;
    }
    if (descriptor >= 0 && !writeAll(descriptor, block, static_cast<size_t>(count))) return ERAR_EWRITE;
  }
}

int extract(UnrarArchive& archive, const char* destName) {
  const mode_t type = archive_entry_filetype(archive.entry);
  const bool regular = (type == AE_IFREG || type == 0) && archive_entry_hardlink(archive.entry) == nullptr &&
                       archive_entry_symlink(archive.entry) == nullptr;
  if (!regular) {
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
  // libarchive does not tell the packing method.
  header->Method = 0;
  archive->entryPending = true;
  return ERAR_SUCCESS;
}

int RARProcessFile(HANDLE handle, int operation, const char*, const char* destName) {
  UnrarArchive* archive = static_cast<UnrarArchive*>(handle);
  if (archive == nullptr || !archive->entryPending) return ERAR_UNKNOWN;
  archive->entryPending = false;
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
