#include "src/util/SecureWipe.h"

#include <openssl/crypto.h>

namespace qvp {

void wipeBytes(void* buffer, size_t length) {
  if (buffer != nullptr && length != 0) OPENSSL_cleanse(buffer, length);
}

void wipeString(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  text.clear();
}

}  // namespace qvp
