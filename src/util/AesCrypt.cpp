#include "src/util/AesCrypt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

namespace qvp {

namespace {
constexpr int DERIVATION_ROUNDS = 5;
}  // namespace

AesCrypt::AesCrypt(Operation operation, const unsigned char* password, size_t passwordLength, const unsigned char* salt)
    : operation_(operation) {
  if (salt == nullptr || (password == nullptr && passwordLength != 0) || passwordLength > INT_MAX) return;
  unsigned char key[KEY_LENGTH];
  unsigned char iv[IV_LENGTH];
  const int derived = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), salt, password, static_cast<int>(passwordLength),
                                     DERIVATION_ROUNDS, key, iv);
  if (derived == static_cast<int>(KEY_LENGTH)) setUp(key, iv);
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(iv, sizeof iv);
}

AesCrypt::AesCrypt(Operation operation, const unsigned char* key, size_t keyLength, const unsigned char* iv,
                   size_t ivLength)
    : operation_(operation) {
  if (key == nullptr || iv == nullptr || keyLength != KEY_LENGTH || ivLength != IV_LENGTH) return;
  setUp(key, iv);
}

AesCrypt::~AesCrypt() {
  EVP_CIPHER_CTX_free(ctx_);
  OPENSSL_cleanse(key_, sizeof key_);
  OPENSSL_cleanse(iv_, sizeof iv_);
}

void AesCrypt::setUp(const unsigned char* key, const unsigned char* iv) {
  if (operation_ != ENCRYPT && operation_ != DECRYPT) return;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return;
  if (EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, operation_ == ENCRYPT ? 1 : 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return;
  }
  // Kept so that every call starts a fresh CBC run from the same key and IV; wiped
  // by the destructor.
  for (size_t i = 0; i < KEY_LENGTH; ++i) key_[i] = key[i];
  for (size_t i = 0; i < IV_LENGTH; ++i) iv_[i] = iv[i];
  ctx_ = ctx;
}

bool AesCrypt::encrypt(const void* data, size_t length, std::string& out) { return run(true, data, length, out); }

bool AesCrypt::decrypt(const void* data, size_t length, std::string& out) { return run(false, data, length, out); }

bool AesCrypt::run(bool encrypting, const void* data, size_t length, std::string& out) {
  if (ctx_ == nullptr) return false;
  const size_t block = static_cast<size_t>(EVP_CIPHER_block_size(EVP_aes_256_cbc()));
  if ((data == nullptr && length != 0) || length > static_cast<size_t>(INT_MAX) - 2 * block) {
    out.clear();
    return false;
  }
  std::string result(length + block, '\0');
  unsigned char* output = reinterpret_cast<unsigned char*>(&result[0]);
  static const unsigned char nothing = 0;
  const unsigned char* input = length == 0 ? &nothing : static_cast<const unsigned char*>(data);
  int updated = 0;
  int finished = 0;
  bool ok = EVP_CipherInit_ex(ctx_, nullptr, nullptr, key_, iv_, encrypting ? 1 : 0) == 1;
  ok = ok && EVP_CipherUpdate(ctx_, output, &updated, input, static_cast<int>(length)) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx_, output + updated, &finished) == 1;
  if (!ok) {
    OPENSSL_cleanse(&result[0], result.size());
    out.clear();
    return false;
  }
  result.resize(static_cast<size_t>(updated + finished));
  out.swap(result);
  if (!result.empty()) OPENSSL_cleanse(&result[0], result.size());
  return true;
}

}  // namespace qvp
