#include "src/dlp/cap/extract/FileExtension.h"

namespace cf {

bool lowerCaseExtension(const std::string& path, std::string& extension) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  extension.clear();
  for (std::size_t i = dot + 1; i < path.size(); ++i) {
    const char c = path[i];
    extension += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return true;
}

}  // namespace cf
