#include "src/util/Md5.h"

#include <md5.h>

#include "src/util/StringUtils.h"

namespace qvp {

namespace {
MD5_CTX* contextOf(unsigned char* storage) { return reinterpret_cast<MD5_CTX*>(storage); }
}  // namespace

Md5::Md5() { reset(); }

void Md5::reset() {
  static_assert(sizeof(MD5_CTX) <= CONTEXT_SIZE, "the MD5 context does not fit its storage");
  static_assert(alignof(MD5_CTX) <= 8, "the MD5 context needs a stricter alignment");
  MD5Init(contextOf(context_));
}

void Md5::update(const void* data, size_t length) {
  if (length == 0) return;
  MD5Update(contextOf(context_), static_cast<const uint8_t*>(data), length);
}

void Md5::finalize(std::string& out, bool hex) {
  uint8_t digest[DIGEST_LENGTH];
  MD5Final(digest, contextOf(context_));
  if (hex) {
    str::hexEncode(digest, sizeof digest, out);
  } else {
    out.assign(reinterpret_cast<const char*>(digest), sizeof digest);
  }
}

void Md5::compute(const void* data, size_t length, std::string& out) {
  Md5 digest;
  digest.update(data, length);
  digest.finalize(out, true);
}

}  // namespace qvp
