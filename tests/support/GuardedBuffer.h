#pragma once
// A copy of some bytes whose last byte ends a memory page that is followed by a
// page no one may read: a reader that looks one byte past the end faults at once
// instead of reading what happens to lie there.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qvp_test {

class GuardedBuffer {
 public:
  explicit GuardedBuffer(const std::string& bytes) : size_(bytes.size()) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (size_ + page - 1) / page + 1;
    mappedSize_ = (dataPages + 1) * page;
    void* mapped = mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::runtime_error("mmap failed");
    mapped_ = static_cast<unsigned char*>(mapped);
    unsigned char* guard = mapped_ + dataPages * page;
    if (mprotect(guard, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
    data_ = guard - size_;
    if (size_ > 0) std::memcpy(data_, bytes.data(), size_);
  }
  ~GuardedBuffer() { munmap(mapped_, mappedSize_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  size_t mappedSize_ = 0;
  unsigned char* mapped_ = nullptr;
  unsigned char* data_ = nullptr;
};

}  // namespace qvp_test
