#pragma once
// Writes OLE2 compound files (structured storage) for tests: big and small
// sectors, streams in big sectors and in the mini stream, storages, DIFAT chains,
// and knobs that craft the faults a reader must survive.
//
// Layout, in sector numbers: the FAT sectors, the DIFAT sectors, the directory,
// the mini-FAT, the mini stream, then every big stream in the order it was added.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qvp_test {

struct CompoundFileOptions {
  int sectorShift = 9;      // 9: 512-byte sectors, 12: 4096-byte sectors
  int miniSectorShift = 6;  // 64-byte mini sectors
  uint32_t miniStreamCutoff = 4096;

  // Faults.
  bool zipSignature = false;                 // the first 4 bytes are "PK\3\4"
  bool selfLoopingDirectory = false;         // the first directory sector is its own successor
  bool twoSectorDirectoryLoop = false;       // the second directory sector leads back to the first
  uint32_t directorySectors = 0;             // at least this many directory sectors (padded with empty ones)
  bool hasRootStartOverride = false;         // the root entry names `rootStart` as its first sector
  int32_t rootStart = -2;
  bool hasRootSizeOverride = false;          // the root entry's size field (the mini stream's length)
  uint32_t rootSize = 0;
  int headerMiniSectorShift = -1;            // >= 0: written in the header instead of the real one
};

class CompoundFileWriter {
 public:
  static constexpr int32_t FREE_SECTOR = -1;
  static constexpr int32_t END_OF_CHAIN = -2;
  static constexpr int32_t FAT_SECTOR = -3;
  static constexpr int32_t DIFAT_SECTOR = -4;
  static constexpr uint32_t NO_ENTRY = 0xFFFFFFFFu;
  static constexpr size_t ENTRY_SIZE = 128;

  // Header field offsets, for tests that patch a built file.
  static constexpr size_t SECTOR_SHIFT_OFFSET = 30;
  static constexpr size_t MINI_SECTOR_SHIFT_OFFSET = 32;
  static constexpr size_t FAT_COUNT_OFFSET = 44;
  static constexpr size_t DIRECTORY_START_OFFSET = 48;
  static constexpr size_t MINI_FAT_START_OFFSET = 60;
  static constexpr size_t MINI_FAT_COUNT_OFFSET = 64;
  static constexpr size_t DIFAT_START_OFFSET = 68;
  static constexpr size_t DIFAT_COUNT_OFFSET = 72;
  // Directory entry field offsets.
  static constexpr size_t ENTRY_NAME_LENGTH = 64;
  static constexpr size_t ENTRY_TYPE = 66;
  static constexpr size_t ENTRY_START = 116;
  static constexpr size_t ENTRY_SIZE_FIELD = 120;

  // Where things went in the last built file.
  struct Layout {
    uint32_t sectorSize = 0;
    uint32_t fatSectors = 0;
    uint32_t difatSectors = 0;
    uint32_t directoryStart = 0;
    uint32_t directorySectors = 0;
    uint32_t totalSectors = 0;
    std::vector<int64_t> entrySectors;  // first (mini) sector of every entry, -2 for none
  };

  explicit CompoundFileWriter(CompoundFileOptions options = {}) : options_(options) {
    entries_.push_back({"Root Entry", 5, "", -1, {}});
  }

  // Adds a storage below `parent` (0: the root); returns its entry index.
  int addStorage(const std::string& name, int parent = 0) { return add(name, 1, "", parent); }
  // Adds a stream below `parent`; returns its entry index.
  int addStream(const std::string& name, const std::string& data, int parent = 0) {
    return add(name, 2, data, parent);
  }
  // A slot of type 0 (unused) in the directory, referenced by no storage.
  int addUnusedEntry() {
    entries_.push_back({"", 0, "", -1, {}});
    return static_cast<int>(entries_.size()) - 1;
  }

  const Layout& layout() const { return layout_; }

  // The file offset of directory entry `index` in the last built file.
  size_t entryOffset(int index) const {
    const uint32_t perSector = layout_.sectorSize / ENTRY_SIZE;
    return sectorOffset(layout_.directoryStart + static_cast<uint32_t>(index) / perSector) +
           (static_cast<uint32_t>(index) % perSector) * ENTRY_SIZE;
  }
  size_t sectorOffset(uint32_t sector) const {
    return std::max<size_t>(512, layout_.sectorSize) + static_cast<size_t>(sector) * layout_.sectorSize;
  }

  static void put16(std::string& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
  }
  static void put32(std::string& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }

  std::string build() {
    const uint32_t sectorSize = 1u << options_.sectorShift;
    const uint32_t miniSize = 1u << options_.miniSectorShift;
    const uint32_t perFatSector = sectorSize / 4;
    layout_ = Layout();
    layout_.sectorSize = sectorSize;
    layout_.entrySectors.assign(entries_.size(), END_OF_CHAIN);

    // Mini stream and mini-FAT.
    std::string miniStream;
    std::vector<int32_t> miniFat;
    for (size_t i = 1; i < entries_.size(); ++i) {
      const Entry& entry = entries_[i];
      if (entry.type != 2 || entry.data.empty() || entry.data.size() >= options_.miniStreamCutoff) continue;
      const uint32_t first = static_cast<uint32_t>(miniFat.size());
      const uint32_t count = blocks(entry.data.size(), miniSize);
      for (uint32_t k = 0; k < count; ++k) {
        miniFat.push_back(k + 1 < count ? static_cast<int32_t>(first + k + 1) : END_OF_CHAIN);
      }
      layout_.entrySectors[i] = first;
      miniStream += entry.data;
      miniStream.resize(static_cast<size_t>(first + count) * miniSize, '\0');
    }
    const uint32_t miniFatSectors = blocks(miniFat.size() * 4, sectorSize);
    const uint32_t miniStreamSectors = blocks(miniStream.size(), sectorSize);

    uint32_t directorySectors = blocks(entries_.size() * ENTRY_SIZE, sectorSize);
    if (directorySectors < options_.directorySectors) directorySectors = options_.directorySectors;
    if (options_.twoSectorDirectoryLoop && directorySectors < 2) directorySectors = 2;
    uint32_t bigSectors = 0;
    for (const Entry& entry : entries_) {
      if (entry.type == 2 && entry.data.size() >= options_.miniStreamCutoff) {
        bigSectors += blocks(entry.data.size(), sectorSize);
      }
    }

    // FAT and DIFAT sectors that cover every sector, themselves included.
    const uint32_t others = directorySectors + miniFatSectors + miniStreamSectors + bigSectors;
    uint32_t fatSectors = 1;
    uint32_t difatSectors = 0;
    for (;;) {
      difatSectors = fatSectors > 109 ? blocks(fatSectors - 109, perFatSector - 1) : 0;
      if (static_cast<uint64_t>(fatSectors) * perFatSector >= others + fatSectors + difatSectors) break;
      ++fatSectors;
    }
    layout_.fatSectors = fatSectors;
    layout_.difatSectors = difatSectors;
    const uint32_t total = fatSectors + difatSectors + others;
    layout_.totalSectors = total;
    std::vector<int32_t> fat(static_cast<size_t>(fatSectors) * perFatSector, FREE_SECTOR);
    uint32_t next = 0;
    for (uint32_t i = 0; i < fatSectors; ++i) fat[next++] = FAT_SECTOR;
    const uint32_t difatStart = next;
    for (uint32_t i = 0; i < difatSectors; ++i) fat[next++] = DIFAT_SECTOR;
    auto chain = [&](uint32_t count) {
      const uint32_t first = next;
      for (uint32_t k = 0; k < count; ++k) {
        fat[next] = k + 1 < count ? static_cast<int32_t>(next + 1) : END_OF_CHAIN;
        ++next;
      }
      return first;
    };
    layout_.directoryStart = chain(directorySectors);
    layout_.directorySectors = directorySectors;
    if (options_.selfLoopingDirectory) fat[layout_.directoryStart] = static_cast<int32_t>(layout_.directoryStart);
    if (options_.twoSectorDirectoryLoop) fat[layout_.directoryStart + 1] = static_cast<int32_t>(layout_.directoryStart);
    const uint32_t miniFatStart = chain(miniFatSectors);
    const uint32_t miniStreamStart = chain(miniStreamSectors);
    for (size_t i = 1; i < entries_.size(); ++i) {
      const Entry& entry = entries_[i];
      if (entry.type == 2 && entry.data.size() >= options_.miniStreamCutoff) {
        layout_.entrySectors[i] = chain(blocks(entry.data.size(), sectorSize));
      }
    }
    layout_.entrySectors[0] = miniStreamSectors > 0 ? miniStreamStart : END_OF_CHAIN;

    std::string file(sectorOffset(total), '\0');
    writeHeader(file, fatSectors, difatSectors, difatStart, miniFatSectors, miniFatStart, directorySectors);
    for (size_t i = 0; i < fat.size(); ++i) {
      put32(file, sectorOffset(static_cast<uint32_t>(i / perFatSector)) + (i % perFatSector) * 4,
            static_cast<uint32_t>(fat[i]));
    }
    writeDifat(file, fatSectors, difatSectors, difatStart);
    writeDirectory(file, static_cast<uint32_t>(miniStream.size()));
    for (uint32_t i = 0; i < miniFatSectors * perFatSector; ++i) {
      put32(file, sectorOffset(miniFatStart + i / perFatSector) + (i % perFatSector) * 4,
            static_cast<uint32_t>(i < miniFat.size() ? miniFat[i] : FREE_SECTOR));
    }
    if (!miniStream.empty()) file.replace(sectorOffset(miniStreamStart), miniStream.size(), miniStream);
    for (size_t i = 1; i < entries_.size(); ++i) {
      const Entry& entry = entries_[i];
      if (entry.type == 2 && entry.data.size() >= options_.miniStreamCutoff) {
        file.replace(sectorOffset(static_cast<uint32_t>(layout_.entrySectors[i])), entry.data.size(), entry.data);
      }
    }
    if (options_.zipSignature) file.replace(0, 4, std::string("PK\x03\x04", 4));
    return file;
  }

 private:
  struct Entry {
    std::string name;
    int type;
    std::string data;
    int parent;
    std::vector<int> children;
  };

  static uint32_t blocks(size_t bytes, uint32_t blockSize) {
    return static_cast<uint32_t>((bytes + blockSize - 1) / blockSize);
  }

  int add(const std::string& name, int type, const std::string& data, int parent) {
    entries_.push_back({name, type, data, parent, {}});
    const int index = static_cast<int>(entries_.size()) - 1;
    entries_[static_cast<size_t>(parent)].children.push_back(index);
    return index;
  }

  void writeHeader(std::string& file, uint32_t fatSectors, uint32_t difatSectors, uint32_t difatStart,
                   uint32_t miniFatSectors, uint32_t miniFatStart, uint32_t directorySectors) const {
    static const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    file.replace(0, 8, reinterpret_cast<const char*>(signature), 8);
    put16(file, 24, 0x3E);
    put16(file, 26, options_.sectorShift == 12 ? 4 : 3);
    put16(file, 28, 0xFFFE);
    put16(file, SECTOR_SHIFT_OFFSET, static_cast<uint16_t>(options_.sectorShift));
    put16(file, MINI_SECTOR_SHIFT_OFFSET,
          static_cast<uint16_t>(options_.headerMiniSectorShift >= 0 ? options_.headerMiniSectorShift
                                                                    : options_.miniSectorShift));
    put32(file, 40, options_.sectorShift == 12 ? directorySectors : 0);
    put32(file, FAT_COUNT_OFFSET, fatSectors);
    put32(file, DIRECTORY_START_OFFSET, layout_.directoryStart);
    put32(file, 56, options_.miniStreamCutoff);
    put32(file, MINI_FAT_START_OFFSET, miniFatSectors > 0 ? miniFatStart : static_cast<uint32_t>(END_OF_CHAIN));
    put32(file, MINI_FAT_COUNT_OFFSET, miniFatSectors);
    put32(file, DIFAT_START_OFFSET, difatSectors > 0 ? difatStart : static_cast<uint32_t>(END_OF_CHAIN));
    put32(file, DIFAT_COUNT_OFFSET, difatSectors);
    for (uint32_t i = 0; i < 109; ++i) put32(file, 76 + i * 4, i < fatSectors ? i : NO_ENTRY);
  }

  void writeDifat(std::string& file, uint32_t fatSectors, uint32_t difatSectors, uint32_t difatStart) const {
    const uint32_t perSector = layout_.sectorSize / 4 - 1;
    uint32_t fatIndex = 109;
    for (uint32_t d = 0; d < difatSectors; ++d) {
      const size_t base = sectorOffset(difatStart + d);
      for (uint32_t i = 0; i < perSector; ++i) {
        put32(file, base + i * 4, fatIndex < fatSectors ? fatIndex : NO_ENTRY);
        ++fatIndex;
      }
      put32(file, base + perSector * 4,
            d + 1 < difatSectors ? difatStart + d + 1 : static_cast<uint32_t>(END_OF_CHAIN));
    }
  }

  void writeDirectory(std::string& file, uint32_t miniStreamLength) const {
    const size_t slots = static_cast<size_t>(layout_.directorySectors) * layout_.sectorSize / ENTRY_SIZE;
    for (size_t i = 0; i < slots; ++i) {
      const size_t at = entryOffset(static_cast<int>(i));
      put32(file, at + 68, NO_ENTRY);
      put32(file, at + 72, NO_ENTRY);
      put32(file, at + 76, NO_ENTRY);
      if (i >= entries_.size() || entries_[i].type == 0) continue;
      const Entry& entry = entries_[i];
      const size_t units = std::min<size_t>(entry.name.size(), 31);
      for (size_t k = 0; k < units; ++k) put16(file, at + k * 2, static_cast<unsigned char>(entry.name[k]));
      put16(file, at + ENTRY_NAME_LENGTH, static_cast<uint16_t>((units + 1) * 2));
      file[at + ENTRY_TYPE] = static_cast<char>(entry.type);
      file[at + 67] = 1;  // black
      if (!entry.children.empty()) put32(file, at + 76, static_cast<uint32_t>(entry.children.front()));
      if (entry.parent >= 0) {
        const std::vector<int>& siblings = entries_[static_cast<size_t>(entry.parent)].children;
        for (size_t k = 0; k + 1 < siblings.size(); ++k) {
          if (siblings[k] == static_cast<int>(i)) put32(file, at + 72, static_cast<uint32_t>(siblings[k + 1]));
        }
      }
      int64_t start = layout_.entrySectors[i];
      uint32_t size = static_cast<uint32_t>(entry.data.size());
      if (i == 0) {
        size = options_.hasRootSizeOverride ? options_.rootSize : miniStreamLength;
        if (options_.hasRootStartOverride) start = options_.rootStart;
      }
      if (entry.type == 1) size = 0;
      put32(file, at + ENTRY_START, static_cast<uint32_t>(start));
      put32(file, at + ENTRY_SIZE_FIELD, size);
    }
  }

  CompoundFileOptions options_;
  std::vector<Entry> entries_;
  Layout layout_;
};

}  // namespace qvp_test
