// The directory walk of discovery over a folder tree that the input describes:
// names as users give them, files, folders, links to files and folders, pipes,
// entries whose type the directory does not give and files that go away while
// the walk reads them. The walk must yield exactly the regular files that a
// walk which never follows a link finds, each once, with the path's CRC-32 as
// its key and its own time and size (none for a file that went away).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/data_at_rest/DirIterator.h"

namespace {

// Entries per input and levels of folders, so that one run stays quick.
const size_t MAX_ENTRIES = 64;
const size_t MAX_LEVELS = 12;

// Reads the input a byte at a time; 0 once it is used up.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return offset_ >= size_; }
  uint8_t byte() { return empty() ? 0 : data_[offset_++]; }
  // A file name of 1 to 16 bytes: any byte but '/' and NUL, never "." or "..".
  std::string name() {
    const size_t length = 1 + byte() % 16;
    std::string text;
    for (size_t i = 0; i < length && !empty(); ++i) {
      const uint8_t value = byte();
      text += (value == '/' || value == 0) ? '_' : static_cast<char>(value);
    }
    if (text.empty() || text == "." || text == "..") text = "n";
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

// CRC-32 as zlib and ISO-HDLC define it, bit by bit.
int64_t crc32Of(const std::string& text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char byte : text) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return text.empty() ? 0 : static_cast<int64_t>(crc ^ 0xFFFFFFFFu);
}

// Builds the tree the input describes below `root`.
void buildTree(Input& input, const std::string& root) {
  std::vector<std::string> folders = {root};
  std::vector<std::string> anyPaths = {root};
  for (size_t entry = 0; entry < MAX_ENTRIES && !input.empty(); ++entry) {
    const uint8_t kind = input.byte() % 8;
    if (kind == 7) {
      if (folders.size() > 1) folders.pop_back();
      continue;
    }
    const std::string path = folders.back() + "/" + input.name();
    switch (kind) {
      case 0:
      case 1: {
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (file >= 0) {
          std::string content(input.byte(), 'x');
          if (!content.empty() && write(file, content.data(), content.size()) < 0) content.clear();
          close(file);
        }
        break;
      }
      case 2:
      case 3:
        if (folders.size() < MAX_LEVELS && mkdir(path.c_str(), 0700) == 0) folders.push_back(path);
        break;
      case 4:
      case 5:
        // A link to something already made (a file, a folder, the root) or to nothing.
        symlink(kind == 4 ? anyPaths[input.byte() % anyPaths.size()].c_str() : "missing", path.c_str());
        break;
      case 6:
        mkfifo(path.c_str(), 0600);
        break;
    }
    anyPaths.push_back(path);
  }
}

// The regular files below `root` found without following a link, with their
// status; `recursive` false keeps to the root's own entries.
std::map<std::string, struct stat> expectedFiles(const std::string& root, bool recursive) {
  std::map<std::string, struct stat> files;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (!recursive) it.disable_recursion_pending();
    struct stat status;
    if (lstat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) files[it->path().string()] = status;
  }
  return files;
}

std::string timeOf(const struct stat& status) {
  qvp::DbFile file;
  file.updateWithStatus("", &status);
  return file.lastWriteTime();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = qvp_fuzz::rootedPath("/walk");
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  Input input(data, size);
  const uint8_t mode = input.byte();
  const bool recursive = (mode & 1) == 0;
  const bool untyped = (mode & 2) != 0;
  const uint8_t removeAt = input.byte();
  buildTree(input, base);
  const std::map<std::string, struct stat> expected = expectedFiles(base, recursive);

  // Entries may come without a type, and the file met at `removeAt` goes away
  // between the read of its entry and its status.
  int filesMet = 0;
  std::string removed;
  qvp::DirIterator::EntryHook hook = [&](const std::string& path, unsigned char& type) {
    if (type == DT_REG && ++filesMet == removeAt && unlink(path.c_str()) == 0) removed = path;
    if (untyped) type = DT_UNKNOWN;
  };

  std::set<std::string> yielded;
  for (qvp::DirIterator walk((base + (mode & 4 ? "/" : "")).c_str(), nullptr, nullptr, recursive, hook);
       walk.hasNext();) {
    const qvp::DbFile* file = walk.next();
    FUZZ_REQUIRE(yielded.insert(file->fileName()).second);
    const auto found = expected.find(file->fileName());
    FUZZ_REQUIRE(found != expected.end());
    FUZZ_REQUIRE(file->hashKey() == crc32Of(file->fileName()));
    if (file->fileName() == removed) {
      FUZZ_REQUIRE(file->lastWriteTime().empty() && file->fileSize() == 0);
    } else {
      FUZZ_REQUIRE(file->fileSize() == found->second.st_size);
      FUZZ_REQUIRE(file->lastWriteTime() == timeOf(found->second));
    }
  }
  // Every file is yielded, the removed one too (its entry was read before it
  // went) unless its type had to come from its status.
  const bool removedUnseen = untyped && !removed.empty();
  FUZZ_REQUIRE(yielded.size() + (removedUnseen ? 1 : 0) == expected.size());
  FUZZ_REQUIRE(!removedUnseen || yielded.count(removed) == 0);
  return 0;
}
