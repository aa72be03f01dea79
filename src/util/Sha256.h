#pragma once

#include <cstddef>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace qvp {

// A running SHA-256 digest.
class Sha256 {
 public:
  static constexpr size_t DIGEST_LENGTH = 32;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t length);
  // Writes the 32 raw bytes of the digest to `out` and starts a new digest.
  // False (with `out` zeroed) when the digest could not be computed: no memory
  // for the context, or a digest library without SHA-256.
  bool finalize(unsigned char out[DIGEST_LENGTH]);

 private:
  EVP_MD_CTX* context_;
  bool good_;
};

}  // namespace qvp
