#include "src/base/events/DeviceIdText.h"

#include <cstdio>

namespace qvp {

std::string deviceIdText(unsigned id, const std::string& name) {
  char text[16];
  snprintf(text, sizeof(text), "%x|", id);
  std::string joined = text;
  joined.reserve(joined.size() + name.size());
  for (const char character : name) {
    if (character == '|') {
      joined += "\\x7c";
    } else {
      joined += character;
    }
  }
  return joined;
}

}  // namespace qvp
