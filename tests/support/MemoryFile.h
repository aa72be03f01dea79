#pragma once
// Bytes held in memory and opened as a read-only FILE*, for readers that take a
// stream of the C library.

#include <cstddef>
#include <cstdio>
#include <string>

namespace qvp_test {

class MemoryFile {
 public:
  MemoryFile(const char* data, size_t size) : bytes_(data, size) {
    bytes_.push_back('\0');  // fmemopen wants a buffer even for no input
    file_ = fmemopen(&bytes_[0], size, "rb");
  }
  explicit MemoryFile(const std::string& bytes) : MemoryFile(bytes.data(), bytes.size()) {}
  ~MemoryFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Null when the file could not be opened.
  FILE* get() const { return file_; }

 private:
  std::string bytes_;
  FILE* file_ = nullptr;
};

}  // namespace qvp_test
