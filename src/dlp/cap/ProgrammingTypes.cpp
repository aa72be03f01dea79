#include "src/dlp/cap/ProgrammingTypes.h"

#include <algorithm>

namespace cf {

const std::array<std::string_view, 30> PROGRAMMING_TYPES = {
    "css", "javascript", "x-R", "x-asm", "x-c", "x-c++",
    "x-c-header", "x-cs", "x-fortran", "x-go", "x-haskell", "x-java",
    "x-lisp", "x-lua", "x-makefile", "x-matlab", "x-ml", "x-msdos-batch",
    "x-objective-c", "x-pascal", "x-perl", "x-php", "x-powershell", "x-python",
    "x-ruby", "x-scala", "x-shellscript", "x-swift", "x-tex", "x-vbs",
};

bool isProgrammingTextType(const std::string& mime) {
  static constexpr std::string_view TEXT_PREFIX = "text/";
  const std::string_view type(mime);
  if (type.substr(0, TEXT_PREFIX.size()) != TEXT_PREFIX) {
    return false;
  }
  return std::binary_search(PROGRAMMING_TYPES.begin(), PROGRAMMING_TYPES.end(), type.substr(TEXT_PREFIX.size()));
}

bool isTextFamilyType(const std::string& mime) { return mime == "text" || mime.compare(0, 5, "text/") == 0; }

}  // namespace cf
