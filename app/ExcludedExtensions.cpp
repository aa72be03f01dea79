#include "app/ExcludedExtensions.h"

#include "src/dlp/cap/extract/FileExtension.h"

namespace cf {

bool isExcludedExtension(const std::string& list, const std::string& path) {
  if (list == "*") {
    return false;
  }
  std::string extension;
  if (!lowerCaseExtension(path, extension)) {
    return false;
  }
  // The list ends every entry with ';', so ".ex;" is not found in ".exe;".
  return list.find("." + extension + ";") != std::string::npos;
}

}  // namespace cf
