#pragma once

#include <cstddef>
#include <cstring>

#include "src/util/SecureWipe.h"

namespace qvp {

// A fixed-size buffer for key material (client keys, file keys, HMAC outputs):
// it starts zeroed and is wiped when it goes, so a key never outlives its holder
// in memory. Copies are wiped in their turn.
template <size_t SIZE>
class SecureBuf {
 public:
  static constexpr size_t LENGTH = SIZE;

  SecureBuf() { memset(bytes_, 0, SIZE); }
  // The first SIZE bytes of `data`; a shorter `length` leaves the rest zero.
  SecureBuf(const void* data, size_t length) {
    memset(bytes_, 0, SIZE);
    memcpy(bytes_, data, length < SIZE ? length : SIZE);
  }
  SecureBuf(const SecureBuf& other) { memcpy(bytes_, other.bytes_, SIZE); }
  SecureBuf& operator=(const SecureBuf& other) {
    if (this != &other) memcpy(bytes_, other.bytes_, SIZE);
    return *this;
  }
  ~SecureBuf() { wipeBytes(bytes_, SIZE); }

  unsigned char* data() { return bytes_; }
  const unsigned char* data() const { return bytes_; }
  static constexpr size_t size() { return SIZE; }
  unsigned char& operator[](size_t index) { return bytes_[index]; }
  unsigned char operator[](size_t index) const { return bytes_[index]; }
  // Overwrites the bytes with zeros.
  void clear() { wipeBytes(bytes_, SIZE); }

 private:
  unsigned char bytes_[SIZE];
};

}  // namespace qvp
