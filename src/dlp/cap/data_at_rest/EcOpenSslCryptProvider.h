#pragma once

#include <memory>

#include "src/dlp/cap/data_at_rest/EcCryptProvider.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace ec_crypt {

// The container's cryptography over OpenSSL's EVP interface.
class EcOpenSslCryptProvider : public EcCryptProvider {
 public:
  // One OpenSSL cipher context and the mode it was started in; the context is
  // freed with the last reference.
  class CypherContext {
   public:
    enum Mode : int32_t { ENCRYPTING = 1, DECRYPTING = 2 };

    CypherContext(EVP_CIPHER_CTX* context, Mode mode) : context_(context), mode_(mode) {}
    ~CypherContext();
    CypherContext(const CypherContext&) = delete;
    CypherContext& operator=(const CypherContext&) = delete;

    EVP_CIPHER_CTX* get() const { return context_; }
    Mode mode() const { return mode_; }

   private:
    EVP_CIPHER_CTX* context_;
    Mode mode_;
  };

  using EcCryptProvider::initEncryption;

  void randBytes(uint8_t* buffer, uint64_t length) override;
  void hmacCreate(const uint8_t* data, uint64_t length, const uint8_t* key, uint64_t keyLength, EcKey& out) override;
  void initEncryption(int descriptor, const std::string& name, EcFileHeaderV3& header, const EcKey& clientKey1,
                      const EcKey* clientKey2) override;
  void encryptUpdate(const uint8_t* in, uint64_t length, uint8_t* out, uint64_t& outLength) override;
  void encryptFinal(uint8_t* out, uint64_t& outLength) override;
  void initDecryption(const EcFileHeaderV3& header, uint64_t headerLength, const EcKey& clientKey) override;
  void decryptUpdate(const uint8_t* in, uint64_t length, uint8_t* out, uint64_t& outLength) override;
  void decryptFinal(uint8_t* out, uint64_t& outLength) override;

  // Wraps the 32-byte file key under a 32-byte client key (AES-256-ECB, no
  // padding) into the 32 bytes at `out`.
  void encryptFileKey(const uint8_t* fileKey, uint64_t fileKeyLength, const uint8_t* clientKey,
                      uint64_t clientKeyLength, uint8_t* out, uint64_t outLength);
  // Unwraps `wrapped` under `clientKey` and checks the result against the
  // header's key check: true with the file key in `out`, false (with a WARN
  // line) when the client key is not the one that wrapped it.
  bool decryptFileKey(const EcFileHeaderBase& header, const uint8_t* wrapped, uint64_t wrappedLength,
                      const uint8_t* clientKey, uint64_t clientKeyLength, uint8_t* out, uint64_t outLength);

  // Which state the provider is in: 0 idle, else the context's mode.
  int32_t modeForTesting() const { return context_ ? context_->mode() : 0; }

  ~EcOpenSslCryptProvider() override;

 protected:
  void macStart(const EcKey& key) override;
  void macUpdate(const uint8_t* data, uint64_t length) override;
  void macFinal(EcKey& out) override;
  void startBodyCipher(bool encrypting, const EcKey& fileKey, const EcFileHeaderBase& header) override;
  void wrapFileKey(const EcKey& fileKey, const EcKey& clientKey, uint8_t* out) override;

 private:
  void startCipher(CypherContext::Mode mode, const EcKey& fileKey, const EcFileHeaderBase& header);
  EVP_CIPHER_CTX* contextFor(CypherContext::Mode mode);
  void update(CypherContext::Mode mode, const uint8_t* in, uint64_t length, uint8_t* out, uint64_t& outLength);
  void final(CypherContext::Mode mode, uint8_t* out, uint64_t& outLength);

  std::shared_ptr<CypherContext> context_;
  // The running content MAC, or none.
  EVP_MAC_CTX* mac_ = nullptr;
};

}  // namespace ec_crypt
