#include "src/dlp/cap/extract/catdoc/OleReader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

// Reader of OLE2 compound files (structured storage). Every table the file supplies
// (FAT, mini-FAT, directory) is read into one heap buffer of the state, and every
// lookup in them is checked against the bytes actually held: a crafted file ends a
// chain or is refused, it never makes the reader look outside a buffer.

namespace {

constexpr unsigned char OLE_SIGNATURE[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr unsigned char ZIP_SIGNATURE[4] = {'P', 'K', 0x03, 0x04};
constexpr size_t HEADER_SIZE = 512;
constexpr size_t HEADER_FAT_ENTRIES = 109;
constexpr size_t DIRECTORY_ENTRY_SIZE = 128;
constexpr uint32_t MAX_DIRECTORY_SECTORS = 10000;
constexpr uint32_t MINI_FAT_SECTOR_LIMIT = 1000000;
constexpr int64_t MINI_STREAM_CUTOFF = 4096;
constexpr int64_t BLOCK_LIST_STEP = 25;
constexpr size_t MAX_NAME_BYTES = 64;
// The chain mark that ends a chain, or stands for an empty one.
constexpr int64_t END_OF_CHAIN = -2;

enum EntryType : int32_t { STORAGE = 1, STREAM = 2, LOCK_BYTES = 3, ROOT = 5 };

// Byte offset of big sector `sector`: the header fills the first sector, which is
// at least 512 bytes long.
int64_t sectorOffset(const _OleDocState* state, int64_t sector) {
  const int64_t header = state->sectorSize > HEADER_SIZE ? state->sectorSize : HEADER_SIZE;
  return header + sector * static_cast<int64_t>(state->sectorSize);
}

// Sectors a file of the state's length can hold (the header included, as the
// bounds of the tables count it).
int64_t sectorsInFile(const _OleDocState* state) {
  return state->fileLength / static_cast<int64_t>(state->sectorSize);
}

// Positions `file` at `offset` unless it is already there (and readable: a stream
// at its end stays there until it is repositioned).
bool positionAt(FILE* file, int64_t offset) {
  if (offset < 0 || offset > LONG_MAX) return false;
  if (!feof(file) && !ferror(file) && ftell(file) == static_cast<long>(offset)) return true;
  return fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
}

// Reads big sector `sector` whole into `out`; false on a short read.
bool readSector(FILE* file, const _OleDocState* state, int64_t sector, unsigned char* out) {
  if (sector < 0 || !positionAt(file, sectorOffset(state, sector))) return false;
  return fread(out, 1, state->sectorSize, file) == state->sectorSize;
}

// Entry `index` of a table of 32-bit numbers of `bytes` bytes; false when the
// entry lies beyond it.
bool tableEntry(const unsigned char* table, uint64_t bytes, int64_t index, int64_t* value) {
  if (table == nullptr || index < 0 || static_cast<uint64_t>(index) >= bytes / 4) return false;
  *value = getlong(table, static_cast<size_t>(index) * 4);
  return true;
}

uint64_t fatBytes(const _OleDocState* state) {
  return static_cast<uint64_t>(static_cast<uint32_t>(state->fatSectorCount)) * state->sectorSize;
}

uint64_t miniFatBytes(const _OleDocState* state) {
  return static_cast<uint64_t>(state->miniFatSectorsRead) * state->sectorSize;
}

// The FAT sector numbers: those of the header, then those of the DIFAT chain, at
// most `wanted` of them. Null (with `*count` 0) when memory runs out.
int32_t* collectFatSectorNumbers(FILE* file, const _OleDocState* state, const unsigned char* header, size_t wanted,
                                 size_t* count) {
  *count = 0;
  int32_t* numbers = static_cast<int32_t*>(malloc((wanted > 0 ? wanted : 1) * sizeof(int32_t)));
  if (numbers == nullptr) return nullptr;
  for (size_t i = 0; i < HEADER_FAT_ENTRIES && *count < wanted; ++i) numbers[(*count)++] = getlong(header, 76 + i * 4);

  int32_t difatSector = getlong(header, 68);
  const int32_t difatCount = getlong(header, 72);
  if (difatSector < 0 || difatCount < 1) return numbers;
  unsigned char* sector = static_cast<unsigned char*>(malloc(state->sectorSize));
  if (sector == nullptr) {
    free(numbers);
    return nullptr;
  }
  const size_t perSector = (state->sectorSize - 4) / 4;
  for (int32_t read = 0; read < difatCount && difatSector >= 0 && *count < wanted; ++read) {
    if (difatSector >= sectorsInFile(state) || !readSector(file, state, difatSector, sector)) break;
    for (size_t i = 0; i < perSector && *count < wanted; ++i) numbers[(*count)++] = getlong(sector, i * 4);
    difatSector = getlong(sector, state->sectorSize - 4);
  }
  free(sector);
  return numbers;
}

// Reads the FAT sectors into a FAT of the header's size. Entries of sectors that
// could not be read stay free (-1), so chains through them end.
bool readFat(FILE* file, _OleDocState* state, const unsigned char* header) {
  const uint64_t bytes = fatBytes(state);
  state->fat = static_cast<unsigned char*>(malloc(bytes > 0 ? bytes : 1));
  if (state->fat == nullptr) return false;
  memset(state->fat, 0xFF, bytes);
  size_t count = 0;
  int32_t* numbers = collectFatSectorNumbers(file, state, header, static_cast<size_t>(state->fatSectorCount), &count);
  if (numbers == nullptr) return false;
  for (size_t i = 0; i < count; ++i) {
    if (numbers[i] < 0 || numbers[i] >= sectorsInFile(state)) break;
    if (!readSector(file, state, numbers[i], state->fat + i * state->sectorSize)) {
      // A partly read sector must not leave half-valid numbers behind.
      memset(state->fat + i * state->sectorSize, 0xFF, state->sectorSize);
      break;
    }
  }
  free(numbers);
  return true;
}

// Reads the mini-FAT chain. False only for a refusal.
bool readMiniFat(FILE* file, _OleDocState* state, uint32_t headerCount) {
  state->miniFatSectorsRead = 0;
  state->miniStreamCapacity = 0;
  if (headerCount == 0 || headerCount >= MINI_FAT_SECTOR_LIMIT || state->miniFatStart < 1) return true;
  // A chain can name no more distinct sectors than the file holds; a longer one
  // loops and would only repeat bytes.
  uint64_t limit = headerCount;
  if (static_cast<uint64_t>(sectorsInFile(state)) < limit) limit = static_cast<uint64_t>(sectorsInFile(state));
  if (limit == 0) return true;
  state->miniFat = static_cast<unsigned char*>(malloc(limit * state->sectorSize));
  if (state->miniFat == nullptr) return false;
  memset(state->miniFat, 0xFF, limit * state->sectorSize);

  int64_t sector = state->miniFatStart;
  uint32_t read = 0;
  while (read < limit) {
    if (sector >= sectorsInFile(state) ||
        !readSector(file, state, sector, state->miniFat + static_cast<uint64_t>(read) * state->sectorSize)) {
      memset(state->miniFat + static_cast<uint64_t>(read) * state->sectorSize, 0xFF, state->sectorSize);
      break;
    }
    ++read;
    int64_t next = 0;
    if (!tableEntry(state->fat, fatBytes(state), sector, &next)) return false;
    if (next < 0 || next >= sectorsInFile(state)) break;
    sector = next;
  }
  state->miniFatSectorsRead = read;
  if (read == 0) {
    free(state->miniFat);
    state->miniFat = nullptr;
  }
  state->miniStreamCapacity =
      static_cast<uint32_t>(static_cast<uint64_t>(state->sectorSize) * read / state->miniSectorSize);
  return true;
}

// Reads the directory chain. False for a refusal.
bool readDirectory(FILE* file, _OleDocState* state) {
  if (state->directoryStart < 0) return false;
  // A chain longer than the file's sector count must loop back on itself.
  uint64_t limit = MAX_DIRECTORY_SECTORS;
  if (static_cast<uint64_t>(sectorsInFile(state)) < limit) limit = static_cast<uint64_t>(sectorsInFile(state));
  uint64_t capacity = 5;
  state->directory = static_cast<unsigned char*>(malloc(capacity * state->sectorSize));
  if (state->directory == nullptr) return false;
  uint64_t read = 0;
  int64_t sector = state->directoryStart;
  const int64_t fatEntries = static_cast<int64_t>(fatBytes(state) / 4);
  while (sector >= 0 && sector < fatEntries) {
    if (read >= limit) return false;
    if (read >= capacity) {
      capacity += capacity / 4 + 5;
      unsigned char* grown = static_cast<unsigned char*>(realloc(state->directory, capacity * state->sectorSize));
      if (grown == nullptr) return false;
      state->directory = grown;
    }
    if (!readSector(file, state, sector, state->directory + read * state->sectorSize)) return false;
    ++read;
    int64_t next = 0;
    if (!tableEntry(state->fat, fatBytes(state), sector, &next)) return false;
    if (next == sector) return false;
    sector = next;
  }
  state->directorySectorsRead = static_cast<uint32_t>(read);
  state->directoryEntryCount = static_cast<uint32_t>(read * state->sectorSize / DIRECTORY_ENTRY_SIZE);
  return true;
}

// The block chain of an entry from its start through the FAT or the mini-FAT.
bool readBlockList(_oleEntry* entry, _OleDocState* state, int64_t blockSize) {
  const unsigned char* table = entry->isBigBlock ? state->fat : state->miniFat;
  const uint64_t tableBytes = entry->isBigBlock ? fatBytes(state) : miniFatBytes(state);
  const int64_t wantedBlocks = entry->length / blockSize;
  // No stream has more distinct blocks than the file; past that a chain loops.
  const int64_t fileBlocks = state->fileLength / blockSize;
  int64_t capacity = BLOCK_LIST_STEP;
  entry->blocks = static_cast<int64_t*>(malloc(static_cast<size_t>(capacity) * sizeof(int64_t)));
  if (entry->blocks == nullptr) return false;
  int64_t current = entry->startSector;
  for (;;) {
    if (entry->blockCount >= capacity) {
      capacity += BLOCK_LIST_STEP;
      int64_t* grown = static_cast<int64_t*>(realloc(entry->blocks, static_cast<size_t>(capacity) * sizeof(int64_t)));
      if (grown == nullptr) return false;
      entry->blocks = grown;
    }
    entry->blocks[entry->blockCount++] = current;
    if (entry->blockCount > wantedBlocks || entry->blockCount > fileBlocks) break;
    int64_t next = 0;
    if (!tableEntry(table, tableBytes, current, &next)) break;
    if (next < 0 || static_cast<uint64_t>(next) >= tableBytes / 4) break;
    current = next;
  }
  return true;
}

// The file offset of stream position `position` of `entry`, or -1 when its block
// is not in the stream's chain (for a mini block: not in the root's chain).
int64_t fileOffsetOf(const _oleEntry* entry, int64_t position) {
  const _OleDocState* state = entry->state;
  if (entry->isBigBlock) {
    const int64_t block = position / state->sectorSize;
    if (block >= entry->blockCount) return -1;
    return sectorOffset(state, entry->blocks[block]) + position % state->sectorSize;
  }
  const int64_t block = position / state->miniSectorSize;
  if (block >= entry->blockCount) return -1;
  const _oleEntry* root = state->rootEntry;
  if (root == nullptr || root->blocks == nullptr) return -1;
  const int64_t miniSector = entry->blocks[block];
  const int64_t ratio = state->sectorSize / state->miniSectorSize;
  const int64_t rootBlock = miniSector / ratio;
  if (miniSector < 0 || rootBlock >= root->blockCount) return -1;
  return sectorOffset(state, root->blocks[rootBlock]) + (miniSector % ratio) * state->miniSectorSize +
         position % state->miniSectorSize;
}

size_t oleReadStream(void* buffer, size_t size, size_t count, void* stream) {
  return ole_read(buffer, size, count, static_cast<_oleEntry*>(stream));
}
int oleEofStream(void* stream) { return ole_eof(static_cast<_oleEntry*>(stream)); }
int oleSeekStream(void* stream, long offset, int whence) {
  return ole_seek(static_cast<_oleEntry*>(stream), offset, whence);
}
long oleTellStream(void* stream) { return ole_tell(static_cast<_oleEntry*>(stream)); }

size_t fileReadStream(void* buffer, size_t size, size_t count, void* stream) {
  return fread(buffer, size, count, static_cast<FILE*>(stream));
}
int fileEofStream(void* stream) { return feof(static_cast<FILE*>(stream)); }
int fileSeekStream(void* stream, long offset, int whence) { return fseek(static_cast<FILE*>(stream), offset, whence); }
long fileTellStream(void* stream) { return ftell(static_cast<FILE*>(stream)); }

FILE* refuse(_OleDocState* state) {
  ole_finish(state);
  return nullptr;
}

}  // namespace

void set_ole_func(_OleDocState* state) {
  state->read = oleReadStream;
  state->eof = oleEofStream;
  state->seek = oleSeekStream;
  state->tell = oleTellStream;
}

void set_std_func(_OleDocState* state) {
  state->read = fileReadStream;
  state->eof = fileEofStream;
  state->seek = fileSeekStream;
  state->tell = fileTellStream;
}

FILE* ole_init(FILE* file, _OleDocState* state) {
  if (file == nullptr || state == nullptr) return nullptr;
  ole_finish(state);
  state->fileLength = 0;
  if (fseek(file, 0, SEEK_END) == 0) {
    const long length = ftell(file);
    state->fileLength = length > 0 ? length : 0;
  }
  rewind(file);

  unsigned char header[HEADER_SIZE];
  if (fread(header, 1, HEADER_SIZE, file) != HEADER_SIZE) return refuse(state);
  if (memcmp(header, ZIP_SIGNATURE, sizeof(ZIP_SIGNATURE)) == 0) return refuse(state);
  if (memcmp(header, OLE_SIGNATURE, sizeof(OLE_SIGNATURE)) != 0) return refuse(state);

  state->sectorSize = 1u << (getshort(header, 30) & 31);
  if (static_cast<int32_t>(state->sectorSize) < 4) return refuse(state);
  state->miniSectorSize = 1u << (getshort(header, 32) & 31);
  // A mini sector larger than a sector would give no mini sectors per sector.
  if (state->miniSectorSize > state->sectorSize) return refuse(state);
  // Not one sector fits: nothing of the file can be read.
  if (static_cast<int64_t>(state->sectorSize) > state->fileLength) return refuse(state);

  state->fatSectorCount = getlong(header, 44);
  if (state->fatSectorCount < 0) return refuse(state);
  if (state->fileLength < static_cast<int64_t>(state->fatSectorCount) * state->sectorSize) return refuse(state);
  const int32_t difatCount = getlong(header, 72);
  if (difatCount > 0 && state->fileLength < static_cast<int64_t>(difatCount) * state->sectorSize) {
    return refuse(state);
  }
  if (!readFat(file, state, header)) return refuse(state);

  state->miniFatStart = getlong(header, 60);
  if (!readMiniFat(file, state, getulong(header, 64))) return refuse(state);

  state->directoryStart = getlong(header, 48);
  if (!readDirectory(file, state)) return refuse(state);

  state->directoryCursor = 0;
  for (;;) {
    _oleEntry* entry = ole_readdir(file, state);
    if (entry == nullptr) break;
    if (entry->type == ROOT) {
      state->rootEntry = entry;
      break;
    }
    ole_close(entry);
  }
  if (state->rootEntry == nullptr) return refuse(state);
  state->directoryCursor = 0;
  rewind(file);
  return file;
}

_oleEntry* ole_readdir(FILE* file, _OleDocState* state) {
  if (state == nullptr || state->directory == nullptr || state->directoryCursor >= state->directoryEntryCount) {
    return nullptr;
  }
  const unsigned char* raw = state->directory + static_cast<size_t>(state->directoryCursor) * DIRECTORY_ENTRY_SIZE;
  const int32_t type = raw[66];
  if (type != STORAGE && type != STREAM && type != LOCK_BYTES && type != ROOT) return nullptr;
  const size_t nameBytes = getshort(raw, 64);
  if (nameBytes > MAX_NAME_BYTES) return nullptr;

  void* memory = calloc(1, sizeof(_oleEntry));
  if (memory == nullptr) return nullptr;
  _oleEntry* entry = new (memory) _oleEntry();
  ++state->directoryCursor;
  entry->file = file;
  entry->state = state;
  entry->type = type;
  for (size_t i = 0; i < nameBytes / 2; ++i) entry->name[i] = static_cast<char>(raw[i * 2]);
  entry->name[nameBytes / 2] = '\0';
  entry->startSector = getlong(raw, 116);
  entry->length = getulong(raw, 120);
  entry->isBigBlock = entry->length >= MINI_STREAM_CUTOFF || strcmp(entry->name, "Root Entry") == 0;

  const int64_t blockSize = entry->isBigBlock ? state->sectorSize : state->miniSectorSize;
  if (entry->startSector >= 0 && entry->startSector <= state->fileLength / blockSize) {
    if (!readBlockList(entry, state, blockSize)) {
      ole_close(entry);
      return nullptr;
    }
  }
  if (entry->blocks == nullptr) {
    // A root whose chain is the end-of-chain mark and whose size is 0 is a file
    // without small streams, as writers make when every stream is large; any
    // other root without a chain owns a mini stream that cannot be found.
    const bool emptyMiniStream = entry->startSector == END_OF_CHAIN && entry->length == 0;
    entry->length = 0;
    if (entry->type == ROOT && !emptyMiniStream) entry->type = LOCK_BYTES;
  } else if (entry->blockCount * blockSize < entry->length) {
    entry->length = entry->blockCount * blockSize;
  }
  return entry;
}

int ole_open(_oleEntry* entry) {
  if (entry == nullptr || entry->type != STREAM) return -2;
  entry->position = 0;
  entry->filePosition = entry->file != nullptr ? ftell(entry->file) : 0;
  return 0;
}

int ole_close(_oleEntry* entry) {
  if (entry == nullptr) return -1;
  free(entry->blocks);
  free(entry);
  return 0;
}

size_t ole_read(void* buffer, size_t size, size_t count, _oleEntry* entry) {
  if (entry == nullptr || buffer == nullptr || entry->file == nullptr || entry->state == nullptr) return 0;
  size_t wanted = 0;
  if (__builtin_mul_overflow(size, count, &wanted)) wanted = SIZE_MAX;
  const int64_t remaining = entry->length - entry->position;
  if (remaining <= 0 || wanted == 0) return 0;
  if (static_cast<uint64_t>(remaining) < wanted) wanted = static_cast<size_t>(remaining);

  const int64_t blockSize = entry->isBigBlock ? entry->state->sectorSize : entry->state->miniSectorSize;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < wanted) {
    // One piece: up to the end of the current block.
    const int64_t inBlock = entry->position % blockSize;
    size_t piece = static_cast<size_t>(blockSize - inBlock);
    if (piece > wanted - done) piece = wanted - done;
    const int64_t offset = fileOffsetOf(entry, entry->position);
    if (offset < 0 || !positionAt(entry->file, offset)) break;
    const size_t got = fread(out + done, 1, piece, entry->file);
    done += got;
    entry->position += static_cast<int64_t>(got);
    entry->filePosition = offset + static_cast<int64_t>(got);
    if (got < piece) break;
  }
  return done;
}

int ole_seek(_oleEntry* entry, long offset, int whence) {
  if (entry == nullptr || entry->state == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = entry->position;
  } else if (whence == SEEK_END) {
    base = entry->length;
  } else if (whence != SEEK_SET) {
    errno = EINVAL;
    return -1;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, static_cast<int64_t>(offset), &target)) target = offset < 0 ? 0 : entry->length;
  if (target < 0) target = 0;
  if (target > entry->length) target = entry->length;

  const int64_t blockSize = entry->isBigBlock ? entry->state->sectorSize : entry->state->miniSectorSize;
  if (target / blockSize >= entry->blockCount) return -1;
  const int64_t fileOffset = fileOffsetOf(entry, target);
  // A mini block outside the root's chain reads as the stream's end; the position
  // is still the one asked for.
  if (fileOffset >= 0) {
    if (!positionAt(entry->file, fileOffset)) return -1;
    entry->filePosition = fileOffset;
  }
  entry->position = target;
  return 0;
}

long ole_tell(_oleEntry* entry) { return entry == nullptr ? -1 : static_cast<long>(entry->position); }

int ole_eof(_oleEntry* entry) { return entry == nullptr || entry->position >= entry->length ? 1 : 0; }

void ole_finish(_OleDocState* state) {
  if (state == nullptr) return;
  free(state->fat);
  state->fat = nullptr;
  free(state->miniFat);
  state->miniFat = nullptr;
  free(state->directory);
  state->directory = nullptr;
  ole_close(state->rootEntry);
  state->rootEntry = nullptr;
  state->fatSectorCount = 0;
  state->miniFatSectorsRead = 0;
  state->miniStreamCapacity = 0;
  state->directoryCursor = 0;
  state->directorySectorsRead = 0;
  state->directoryEntryCount = 0;
}

uint16_t getshort(const unsigned char* buffer, size_t offset) {
  return static_cast<uint16_t>(buffer[offset] | buffer[offset + 1] << 8);
}

int32_t getlong(const unsigned char* buffer, size_t offset) { return static_cast<int32_t>(getulong(buffer, offset)); }

uint32_t getulong(const unsigned char* buffer, size_t offset) {
  return static_cast<uint32_t>(buffer[offset]) | static_cast<uint32_t>(buffer[offset + 1]) << 8 |
         static_cast<uint32_t>(buffer[offset + 2]) << 16 | static_cast<uint32_t>(buffer[offset + 3]) << 24;
}
