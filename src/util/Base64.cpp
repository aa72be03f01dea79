#include "src/util/Base64.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <climits>

namespace qvp {
namespace base64 {

namespace {
constexpr int DECODE_CHUNK = 512;

// A Base64 filter over a memory BIO; the chain is freed as a whole.
BIO* makeChain(BIO* memory, bool newlines) {
  if (memory == nullptr) return nullptr;
  BIO* filter = BIO_new(BIO_f_base64());
  if (filter == nullptr) {
    BIO_free(memory);
    return nullptr;
  }
  if (!newlines) BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
  return BIO_push(filter, memory);
}
}  // namespace

void encode(const void* data, size_t length, std::string& out, bool newlines) {
  out.clear();
  if ((data == nullptr && length != 0) || length > static_cast<size_t>(INT_MAX)) return;
  BIO* chain = makeChain(BIO_new(BIO_s_mem()), newlines);
  if (chain == nullptr) return;
  const bool written = length == 0 || BIO_write(chain, data, static_cast<int>(length)) == static_cast<int>(length);
  if (written && BIO_flush(chain) == 1) {
    char* text = nullptr;
    const long textLength = BIO_get_mem_data(BIO_next(chain), &text);
    if (text != nullptr && textLength > 0) out.assign(text, static_cast<size_t>(textLength));
  }
  BIO_free_all(chain);
}

void decode(const char* text, size_t length, std::string& out, bool newlines) {
  out.clear();
  if (text == nullptr || length == 0 || length > static_cast<size_t>(INT_MAX)) return;
  BIO* chain = makeChain(BIO_new_mem_buf(text, static_cast<int>(length)), newlines);
  if (chain == nullptr) return;
  char chunk[DECODE_CHUNK];
  int got;
  while ((got = BIO_read(chain, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(got));
  BIO_free_all(chain);
}

}  // namespace base64
}  // namespace qvp
