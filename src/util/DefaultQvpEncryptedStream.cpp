#include "src/util/DefaultQvpEncryptedStream.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cctype>

#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/SecureWipe.h"
#include "src/util/StringUtils.h"

namespace qvp {

const char* const DefaultQvpEncryptedStream::BUILT_IN_KEY_HEX = "c5a682c2104c1525259eaeb7c60a4702";
const char* const DefaultQvpEncryptedStream::BUILT_IN_IV_HEX = "2371cfc642aba7b96cf575ca38df13c2";

DefaultQvpEncryptedStream::Key::~Key() {
  wipeString(key);
  wipeString(iv);
}

DefaultQvpEncryptedStream::Key DefaultQvpEncryptedStream::builtInKey() {
  Key key;
  keyFromText(BUILT_IN_KEY_HEX, BUILT_IN_IV_HEX, key);
  return key;
}

bool DefaultQvpEncryptedStream::keyFromText(const std::string& keyHex, const std::string& ivHex, Key& key) {
  Key parsed;
  if (!str::hexDecodeExactly(keyHex, AesCryptStreamBuf::KEY_LENGTH, parsed.key) ||
      !str::hexDecodeExactly(ivHex, AesCryptStreamBuf::IV_LENGTH, parsed.iv)) {
    wipeString(key.key);
    wipeString(key.iv);
    return false;
  }
  key.key.swap(parsed.key);
  key.iv.swap(parsed.iv);
  return true;
}

bool DefaultQvpEncryptedStream::keyFromSettings(const OptionsStore& options, Key& key) {
  std::string keyHex;
  std::string ivHex;
  options.getOptionString(KEY_OPTION, keyHex, BUILT_IN_KEY_HEX);
  options.getOptionString(IV_OPTION, ivHex, BUILT_IN_IV_HEX);
  const bool valid = keyFromText(keyHex, ivHex, key);
  wipeString(keyHex);
  if (!valid) QLOG_ERROR("Invalid key material in setting: %s", KEY_OPTION);
  return valid;
}

DefaultQvpEncryptedStream::DefaultQvpEncryptedStream(std::ostream& out, const Key& key)
    : AesCryptStream(out.rdbuf(), key.key, key.iv) {}

DefaultQvpEncryptedStream::DefaultQvpEncryptedStream(std::istream& in, const Key& key)
    : AesCryptStream(in.rdbuf(), key.key, key.iv) {}

bool DefaultQvpEncryptedStream::decryptInPlace(std::string& content, const Key& key) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // The cipher writes each block where it read it; the padding only shortens.
  unsigned char* data = reinterpret_cast<unsigned char*>(content.data());
  int updated = 0;
  int finished = 0;
  const bool decrypted =
      context != nullptr && key.key.size() >= AesCryptStreamBuf::KEY_LENGTH &&
      key.iv.size() >= AesCryptStreamBuf::IV_LENGTH && content.size() <= static_cast<std::size_t>(INT_MAX) &&
      EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.key.data()),
                         reinterpret_cast<const unsigned char*>(key.iv.data())) == 1 &&
      EVP_DecryptUpdate(context, data, &updated, data, static_cast<int>(content.size())) == 1 &&
      EVP_DecryptFinal_ex(context, data + updated, &finished) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!decrypted) {
    wipeString(content);
    content.clear();
    return false;
  }
  content.resize(static_cast<std::size_t>(updated + finished));
  return true;
}

}  // namespace qvp
