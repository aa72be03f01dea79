#pragma once

#include <cstddef>
#include <string>

#include "src/util/NonCopyable.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace qvp {

// Encrypts or decrypts one whole buffer with AES-256-CBC and PKCS#7 padding. Every
// call is a fresh CBC run from the object's IV, so one object serves many calls.
// Never throws and never logs: a failure shows only as a false result.
class AesCrypt : NonCopyable {
 public:
  enum Operation : int {
    ENCRYPT = 0,
    DECRYPT = 1,
  };

  static constexpr size_t KEY_LENGTH = 32;
  static constexpr size_t IV_LENGTH = 16;
  static constexpr size_t SALT_LENGTH = 8;

  // Key and IV derived from the password and the 8 bytes at `salt` with
  // EVP_BytesToKey (SHA-1, 5 rounds).
  AesCrypt(Operation operation, const unsigned char* password, size_t passwordLength, const unsigned char* salt);
  // A raw key of 32 bytes and an IV of 16; any other length gives an unusable object.
  AesCrypt(Operation operation, const unsigned char* key, size_t keyLength, const unsigned char* iv, size_t ivLength);
  virtual ~AesCrypt();

  // False when the object could not be set up (`out` untouched) or when a cipher step
  // fails (`out` emptied). Otherwise `out` is the ciphertext, the input length
  // rounded up to the next multiple of 16 (an exact multiple gains a whole block).
  bool encrypt(const void* data, size_t length, std::string& out);
  // False when the object could not be set up (`out` untouched) or when the input
  // does not decrypt: wrong key, damaged or truncated input, bad padding (`out`
  // emptied). Otherwise `out` is the plaintext.
  bool decrypt(const void* data, size_t length, std::string& out);

  bool isValid() const { return ctx_ != nullptr; }
  Operation operation() const { return operation_; }

 private:
  void setUp(const unsigned char* key, const unsigned char* iv);
  bool run(bool encrypting, const void* data, size_t length, std::string& out);

  Operation operation_;
  EVP_CIPHER_CTX* ctx_ = nullptr;
  unsigned char key_[KEY_LENGTH] = {};
  unsigned char iv_[IV_LENGTH] = {};
};

}  // namespace qvp
