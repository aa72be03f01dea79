#pragma once

#include <cstddef>
#include <string>

namespace qvp {

// Overwrites key material and secrets in memory so they do not outlive their use.
void wipeBytes(void* buffer, size_t length);
// Overwrites the text and empties it.
void wipeString(std::string& text);

// Wipes a buffer when it goes out of scope.
class WipeOnExit {
 public:
  WipeOnExit(void* buffer, size_t length) : buffer_(buffer), length_(length) {}
  ~WipeOnExit() { wipeBytes(buffer_, length_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  void* buffer_;
  size_t length_;
};

}  // namespace qvp
