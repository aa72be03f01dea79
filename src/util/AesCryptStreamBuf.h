#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

#include "src/util/NonCopyable.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace qvp {

// Stream buffer that encrypts everything written through it, or decrypts everything
// read through it, with AES-128-CBC and PKCS#7 padding, passing the ciphertext to or
// from another stream buffer in chunks of at most 2048 bytes. One buffer serves one
// direction only: both directions share the plain buffer.
//
// Cipher failures throw std::runtime_error; the standard stream operations that call
// the buffer turn that into the stream's bad state.
class AesCryptStreamBuf : public std::streambuf, NonCopyable {
 public:
  static constexpr size_t BLOCK_SIZE = 16;
  static constexpr size_t KEY_LENGTH = 16;
  static constexpr size_t IV_LENGTH = 16;
  static constexpr size_t CHUNK_SIZE = 2048;
  static constexpr size_t BUFFER_SIZE = CHUNK_SIZE + BLOCK_SIZE;

  // `target` is not owned and must outlive the buffer; the first 16 bytes of `key`
  // and `iv` are used (shorter ones make every cipher step fail).
  AesCryptStreamBuf(std::streambuf* target, const std::string& key, const std::string& iv);
  ~AesCryptStreamBuf() override;

  // Runs the final encryption step (the last partial block plus padding) and writes
  // its 16 bytes to the target. Returns the bytes written, -1 when the target did not
  // take them or no cipher context could be made. Call after the last sync(), once;
  // a second call writes nothing and returns 0.
  int finishEncryption();

 protected:
  int sync() override;
  int_type underflow() override;
  int_type overflow(int_type c) override;

 private:
  EVP_CIPHER_CTX* encryptionContext();
  EVP_CIPHER_CTX* decryptionContext();
  // Encrypts the put area into the target and empties it; false when no context
  // could be made or the target did not take the ciphertext.
  bool encryptPutArea();
  bool encryptAndWrite(const char* data, size_t length);
  bool writeToTarget(size_t length);

  char plain_[BUFFER_SIZE];
  unsigned char cipher_[BUFFER_SIZE];
  std::streambuf* target_;
  EVP_CIPHER_CTX* encryptionContext_ = nullptr;
  EVP_CIPHER_CTX* decryptionContext_ = nullptr;
  std::string key_;
  std::string iv_;
  bool inputFinished_ = false;
  bool outputFinished_ = false;
};

}  // namespace qvp
