#include "src/crypt/Brisanel.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

#include "src/util/AesCrypt.h"
#include "src/util/Base64.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/SecureWipe.h"
#include "src/util/StringUtils.h"

namespace qvp {

namespace {
AesCrypt makeCipher(AesCrypt::Operation operation, const Brisanel::Key& key) {
  // A salt of another length makes an unusable cipher rather than a read past its end.
  const std::string salt = key.salt.size() == AesCrypt::SALT_LENGTH ? key.salt : std::string();
  return AesCrypt(operation, reinterpret_cast<const unsigned char*>(key.password.data()), key.password.size(),
                  salt.empty() ? nullptr : reinterpret_cast<const unsigned char*>(salt.data()));
}
}  // namespace

const char* const Brisanel::BUILT_IN_PASSWORD_HEX = "4a1f9c3e7d58";
const char* const Brisanel::BUILT_IN_SALT = "Wxk9-Rvq";

Brisanel::Key::~Key() {
  wipeString(password);
  wipeString(salt);
}

Brisanel::Key Brisanel::builtInKey() {
  Key key;
  keyFromText(BUILT_IN_PASSWORD_HEX, BUILT_IN_SALT, key);
  return key;
}

bool Brisanel::keyFromText(const std::string& passwordHex, const std::string& salt, Key& key) {
  wipeString(key.password);
  wipeString(key.salt);
  std::string password;
  if (salt.size() != AesCrypt::SALT_LENGTH || passwordHex.empty() ||
      !str::hexDecodeExactly(passwordHex, passwordHex.size() / 2, password)) {
    wipeString(password);
    return false;
  }
  key.password.swap(password);
  key.salt = salt;
  return true;
}

bool Brisanel::keyFromSettings(const OptionsStore& options, Key& key) {
  std::string passwordHex;
  std::string salt;
  options.getOptionString(PASSWORD_OPTION, passwordHex, BUILT_IN_PASSWORD_HEX);
  options.getOptionString(SALT_OPTION, salt, BUILT_IN_SALT);
  const bool valid = keyFromText(passwordHex, salt, key);
  wipeString(passwordHex);
  if (!valid) QLOG_ERROR("Invalid key material in setting: %s", PASSWORD_OPTION);
  return valid;
}

bool Brisanel::encryptString(const std::string& plain, std::string& out, const Key& key) {
  out.clear();
  std::string cipherText;
  AesCrypt cipher = makeCipher(AesCrypt::ENCRYPT, key);
  if (!cipher.encrypt(plain.data(), plain.size(), cipherText)) return false;
  base64::encode(cipherText.data(), cipherText.size(), out, false);
  return !out.empty();
}

bool Brisanel::decryptString(const std::string& text, std::string& out, const Key& key) {
  out.clear();
  std::string cipherText;
  base64::decode(text.data(), text.size(), cipherText, false);
  AesCrypt cipher = makeCipher(AesCrypt::DECRYPT, key);
  if (!cipher.decrypt(cipherText.data(), cipherText.size(), out)) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace qvp
