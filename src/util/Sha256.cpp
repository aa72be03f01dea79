#include "src/util/Sha256.h"

#include <openssl/evp.h>

#include <cstring>

namespace qvp {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  good_ = context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(const void* data, size_t length) {
  if (good_ && length != 0) good_ = EVP_DigestUpdate(context_, data, length) == 1;
}

bool Sha256::finalize(unsigned char out[DIGEST_LENGTH]) {
  unsigned int written = 0;
  const bool done = good_ && EVP_DigestFinal_ex(context_, out, &written) == 1 && written == DIGEST_LENGTH;
  if (!done) memset(out, 0, DIGEST_LENGTH);
  good_ = context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1;
  return done;
}

}  // namespace qvp
