#include "QVPDeviceController/MacKernelUtil.h"

namespace {

signed char foldCase(char c) {
  const signed char value = static_cast<signed char>(c);
  return value >= 'A' && value <= 'Z' ? static_cast<signed char>(value - 'A' + 'a') : value;
}

}  // namespace

extern "C" {

const char* qvp_strrchr(const char* s, int c) {
  if (s == nullptr || c == 0) return nullptr;
  const signed char wanted = static_cast<signed char>(c);
  const char* last = nullptr;
  for (; *s != '\0'; ++s) {
    if (static_cast<signed char>(*s) == wanted) last = s;
  }
  return last;
}

const char* qvp_find_nth(const char* s, int c, int n) {
  if (s == nullptr || n <= 0) return nullptr;
  const char wanted = static_cast<char>(c);
  for (; *s != '\0'; ++s) {
    if (*s == wanted && --n == 0) return s;
  }
  return nullptr;
}

int qvp_isxdigit(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

int qvp_strncasecmp(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const signed char left = foldCase(a[i]);
    const signed char right = foldCase(b[i]);
    if (left != right) return left - right;
    if (left == '\0') return 0;
  }
  return 0;
}

}  // extern "C"
