#pragma once

#include <iostream>
#include <string>

#include "src/util/AesCryptStream.h"

namespace qvp {

class OptionsStore;

// The encrypted stream of the agent's stored files (policy files, encrypted
// downloads): the file is nothing but the AES-128-CBC ciphertext of its content, with
// PKCS#7 padding, so its size is a positive multiple of 16. Every writer and reader of
// stored files uses the same key and IV; they default to the built-in pair.
class DefaultQvpEncryptedStream : public AesCryptStream {
 public:
  // The 16-byte AES-128 key and the 16-byte CBC IV.
  struct Key {
    std::string key;
    std::string iv;
    ~Key();
  };

  // The built-in pair as the settings hold it: 32 hexadecimal digits each.
  static const char* const BUILT_IN_KEY_HEX;
  static const char* const BUILT_IN_IV_HEX;

  static Key builtInKey();
  // `key` from the settings' texts (32 hexadecimal digits each). False, and `key`
  // emptied, when either is not of that form.
  static bool keyFromText(const std::string& keyHex, const std::string& ivHex, Key& key);
  // The settings that hold the key and IV, read where a stored file is written or
  // read; absent, they are the built-in values.
  static constexpr const char* KEY_OPTION = "policy_stream_key";
  static constexpr const char* IV_OPTION = "policy_stream_iv";
  // `key` from those settings. False, with an ERROR line, when they are malformed.
  static bool keyFromSettings(const OptionsStore& options, Key& key);

  // Encrypts into `out`'s stream buffer. The caller writes, calls finalize(),
  // destroys the stream and then closes `out`.
  explicit DefaultQvpEncryptedStream(std::ostream& out, const Key& key = builtInKey());
  // Decrypts from `in`'s stream buffer; read until the end of the stream. A file that
  // does not decrypt (another key, damaged or cut) makes the read fail.
  explicit DefaultQvpEncryptedStream(std::istream& in, const Key& key = builtInKey());

  // Decrypts a whole stored file held in memory, in its own place: a large file
  // costs no second copy. False, with `content` emptied, when it does not decrypt
  // (another key, damaged or cut).
  static bool decryptInPlace(std::string& content, const Key& key);
};

}  // namespace qvp
