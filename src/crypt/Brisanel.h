#pragma once

#include <string>

namespace qvp {

class OptionsStore;

// Encrypts short strings for storage in the settings (the proxy password): AES-256-CBC
// keyed from a password and salt, carried as one line of Base64.
class Brisanel {
 public:
  // The password and the 8-byte salt the key is derived from.
  struct Key {
    std::string password;
    std::string salt;
    ~Key();
  };

  // The built-in key material, as the settings hold it: the password in hexadecimal
  // and the salt as text. A fresh installation uses these.
  static const char* const BUILT_IN_PASSWORD_HEX;
  static const char* const BUILT_IN_SALT;

  // The built-in key.
  static Key builtInKey();
  // `key` from the settings' texts: the password in hexadecimal (at least one byte)
  // and a salt of exactly 8 characters. False, and `key` emptied, when either is not
  // of that form.
  static bool keyFromText(const std::string& passwordHex, const std::string& salt, Key& key);
  // The settings that hold the key material, read where a string is encrypted or
  // decrypted; absent, they are the built-in values.
  static constexpr const char* PASSWORD_OPTION = "brisanel_password";
  static constexpr const char* SALT_OPTION = "brisanel_salt";
  // `key` from those settings. False, with an ERROR line, when they are malformed.
  static bool keyFromSettings(const OptionsStore& options, Key& key);

  // `out` becomes the Base64 text, without any line feed, of `plain` encrypted under
  // `key`. False, with `out` empty, when encryption fails.
  static bool encryptString(const std::string& plain, std::string& out, const Key& key = builtInKey());
  // Reverses encryptString. False, with `out` empty, when `text` is not the Base64
  // form of a value encrypted under `key` (another key, damaged or cut text).
  static bool decryptString(const std::string& text, std::string& out, const Key& key = builtInKey());
};

}  // namespace qvp
