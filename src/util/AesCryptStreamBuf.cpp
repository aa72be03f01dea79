#include "src/util/AesCryptStreamBuf.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "src/util/SecureWipe.h"

namespace qvp {

AesCryptStreamBuf::AesCryptStreamBuf(std::streambuf* target, const std::string& key, const std::string& iv)
    : target_(target), key_(key), iv_(iv) {
  setp(plain_, plain_ + BUFFER_SIZE);
  setg(plain_, plain_, plain_);
}

AesCryptStreamBuf::~AesCryptStreamBuf() {
  wipeString(key_);
  wipeString(iv_);
  EVP_CIPHER_CTX_free(encryptionContext_);
  EVP_CIPHER_CTX_free(decryptionContext_);
  OPENSSL_cleanse(plain_, sizeof plain_);
  OPENSSL_cleanse(cipher_, sizeof cipher_);
}

EVP_CIPHER_CTX* AesCryptStreamBuf::encryptionContext() {
  if (encryptionContext_ != nullptr) return encryptionContext_;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return nullptr;
  if (key_.size() < KEY_LENGTH || iv_.size() < IV_LENGTH ||
      EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key_.data()),
                         reinterpret_cast<const unsigned char*>(iv_.data())) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    throw std::runtime_error("Failed to initialize encryption.");
  }
  encryptionContext_ = ctx;
  return ctx;
}

EVP_CIPHER_CTX* AesCryptStreamBuf::decryptionContext() {
  if (decryptionContext_ != nullptr) return decryptionContext_;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return nullptr;
  if (key_.size() < KEY_LENGTH || iv_.size() < IV_LENGTH ||
      EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key_.data()),
                         reinterpret_cast<const unsigned char*>(iv_.data())) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    throw std::runtime_error("Failed to initialize decryption.");
  }
  decryptionContext_ = ctx;
  return ctx;
}

bool AesCryptStreamBuf::writeToTarget(size_t length) {
  if (length == 0) return true;
  if (target_ == nullptr) return false;
  const std::streamsize wanted = static_cast<std::streamsize>(length);
  return target_->sputn(reinterpret_cast<const char*>(cipher_), wanted) == wanted;
}

bool AesCryptStreamBuf::encryptAndWrite(const char* data, size_t length) {
  EVP_CIPHER_CTX* ctx = encryptionContext();
  if (ctx == nullptr) return false;
  // At most 15 bytes wait inside the context, so the whole blocks of a full plain
  // buffer still fit the cipher buffer.
  int produced = 0;
  if (EVP_EncryptUpdate(ctx, cipher_, &produced, reinterpret_cast<const unsigned char*>(data),
                        static_cast<int>(length)) != 1) {
    throw std::runtime_error("EVP_EncryptUpdate failed.");
  }
  return writeToTarget(static_cast<size_t>(produced));
}

bool AesCryptStreamBuf::encryptPutArea() {
  const size_t pending = static_cast<size_t>(pptr() - pbase());
  setp(plain_, plain_ + BUFFER_SIZE);
  if (pending == 0) return true;
  return encryptAndWrite(plain_, pending);
}

int AesCryptStreamBuf::sync() { return encryptPutArea() ? 0 : -1; }

AesCryptStreamBuf::int_type AesCryptStreamBuf::overflow(int_type c) {
  if (!encryptPutArea()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
  const char one = traits_type::to_char_type(c);
  if (!encryptAndWrite(&one, 1)) return traits_type::eof();
  return c;
}

int AesCryptStreamBuf::finishEncryption() {
  if (outputFinished_) return 0;
  EVP_CIPHER_CTX* ctx = encryptionContext();
  if (ctx == nullptr) return -1;
  outputFinished_ = true;
  int produced = 0;
  if (EVP_EncryptFinal_ex(ctx, cipher_, &produced) != 1) throw std::runtime_error("EVP_EncryptFinal_ex failed.");
  return writeToTarget(static_cast<size_t>(produced)) ? produced : -1;
}

AesCryptStreamBuf::int_type AesCryptStreamBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (inputFinished_ || target_ == nullptr) return traits_type::eof();
  EVP_CIPHER_CTX* ctx = decryptionContext();
  if (ctx == nullptr) return traits_type::eof();
  unsigned char* plain = reinterpret_cast<unsigned char*>(plain_);
  int produced = 0;
  for (;;) {
    const std::streamsize got = target_->sgetn(reinterpret_cast<char*>(cipher_), CHUNK_SIZE);
    if (got <= 0) break;
    // The library withholds the last block until it knows whether more follows, so a
    // chunk may produce nothing yet.
    if (EVP_DecryptUpdate(ctx, plain, &produced, cipher_, static_cast<int>(got)) != 1) {
      inputFinished_ = true;
      throw std::runtime_error("EVP_DecryptUpdate failed.");
    }
    if (produced > 0) {
      setg(plain_, plain_, plain_ + produced);
      return traits_type::to_int_type(*gptr());
    }
  }
  inputFinished_ = true;
  if (EVP_DecryptFinal_ex(ctx, plain, &produced) != 1) throw std::runtime_error("EVP_DecryptFinal_ex failed.");
  if (produced <= 0) {
    setg(plain_, plain_, plain_);
    return traits_type::eof();
  }
  setg(plain_, plain_, plain_ + produced);
  return traits_type::to_int_type(*gptr());
}

}  // namespace qvp
