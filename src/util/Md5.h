#pragma once

#include <cstddef>
#include <string>

namespace qvp {

// MD5 digests, incrementally or of one buffer.
class Md5 {
 public:
  static constexpr size_t DIGEST_LENGTH = 16;

  // Starts a digest.
  Md5();

  void update(const void* data, size_t length);
  // Starts a new digest, dropping what was added.
  void reset();
  // Completes the digest: `out` becomes 32 lower-case hexadecimal characters with
  // `hex`, else the 16 raw bytes. A new digest needs reset() first.
  void finalize(std::string& out, bool hex);

  // `out` becomes the lower-case hexadecimal MD5 of the buffer.
  static void compute(const void* data, size_t length, std::string& out);

 private:
  // The digest context of the MD5 library, kept here by value so that this header
  // does not bring in a second definition of MD5_CTX next to OpenSSL's.
  static constexpr size_t CONTEXT_SIZE = 88;
  alignas(8) unsigned char context_[CONTEXT_SIZE];
};

}  // namespace qvp
