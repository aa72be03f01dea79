#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

const mode_t ALL_BITS = 07777;
const mode_t READ_BITS = S_IRUSR | S_IRGRP | S_IROTH;
const mode_t WRITE_BITS = S_IWUSR | S_IWGRP | S_IWOTH;
const mode_t EXECUTE_BITS = S_IXUSR | S_IXGRP | S_IXOTH;

// What setmode hands out: the checked text and the file mode mask at that time.
struct ModeSet {
  mode_t fileModeMask;
  char text[1];
};

// Read without changing it, so other threads never see a cleared mask.
mode_t currentFileModeMask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "Umask:") == 0) return static_cast<mode_t>(strtoul(line.c_str() + 6, nullptr, 8));
  }
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

bool isOctal(const char* text, mode_t& value) {
  if (*text < '0' || *text > '9') return false;
  unsigned long number = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '7') return false;
    number = number * 8 + static_cast<unsigned long>(*c - '0');
    if (number > ALL_BITS) return false;
  }
  value = static_cast<mode_t>(number);
  return true;
}

mode_t whoBits(char who) {
  switch (who) {
    case 'u': return S_ISUID | S_IRWXU;
    case 'g': return S_ISGID | S_IRWXG;
    case 'o': return S_IRWXO;
    case 'a': return ALL_BITS;
    default: return 0;
  }
}

// The permission bits of one class of `mode`, given to every class.
mode_t copiedBits(char from, mode_t mode) {
  const int shift = from == 'u' ? 6 : from == 'g' ? 3 : 0;
  const mode_t bits = (mode >> shift) & 07;
  return (bits << 6) | (bits << 3) | bits;
}

// Applies the symbolic clauses of `text` to `mode`. False when the text is not
// well formed; `mode` is then meaningless.
bool applySymbolic(const char* text, mode_t mask, mode_t& mode) {
  const char* c = text;
  for (;;) {
    mode_t who = 0;
    bool whoGiven = false;
    for (; *c == 'u' || *c == 'g' || *c == 'o' || *c == 'a'; ++c) {
      who |= whoBits(*c);
      whoGiven = true;
    }
    if (*c != '+' && *c != '-' && *c != '=') return false;
    while (*c == '+' || *c == '-' || *c == '=') {
      const char op = *c++;
      mode_t perm = 0;
      bool sticky = false;
      for (; *c != '\0' && strchr("rwxXstugo", *c) != nullptr; ++c) {
        switch (*c) {
          case 'r': perm |= READ_BITS; break;
          case 'w': perm |= WRITE_BITS; break;
          case 'x': perm |= EXECUTE_BITS; break;
          case 'X':
            if (S_ISDIR(mode) || (mode & EXECUTE_BITS) != 0) perm |= EXECUTE_BITS;
            break;
          case 's': perm |= S_ISUID | S_ISGID; break;
          case 't': sticky = true; break;
          default: perm |= copiedBits(*c, mode); break;
        }
      }
      const mode_t allowed = whoGiven ? who : (ALL_BITS & ~mask);
      mode_t bits = perm & allowed;
      if (sticky && (!whoGiven || (who & S_IRWXO) == S_IRWXO)) bits |= S_ISVTX;
      if (op == '+') {
        mode |= bits;
      } else if (op == '-') {
        mode &= ~bits;
      } else {
        mode &= ~(whoGiven ? who : ALL_BITS);
        mode |= bits;
      }
    }
    if (*c == '\0') return true;
    if (*c != ',') return false;
    ++c;
  }
}

}  // namespace

extern "C" void* setmode(const char* modeText) {
  mode_t checked = 0;
  if (modeText == nullptr || *modeText == '\0' ||
      (!isOctal(modeText, checked) && !applySymbolic(modeText, 0, checked))) {
    errno = EINVAL;
    return nullptr;
  }
  const size_t length = strlen(modeText);
  auto* set = static_cast<ModeSet*>(malloc(sizeof(ModeSet) + length));
  if (set == nullptr) return nullptr;
  set->fileModeMask = currentFileModeMask();
  memcpy(set->text, modeText, length + 1);
  return set;
}

extern "C" mode_t getmode(const void* set, mode_t mode) {
  if (set == nullptr) return mode;
  const auto* modeSet = static_cast<const ModeSet*>(set);
  mode_t octal = 0;
  if (isOctal(modeSet->text, octal)) return (mode & ~ALL_BITS) | octal;
  mode_t result = mode;
  if (!applySymbolic(modeSet->text, modeSet->fileModeMask, result)) return mode;
  return result;
}
