#include "src/dlp/cap/ExcludedExtensions.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <locale>

namespace cf {

bool isExcludedExtension(const std::string& list, const std::string& path) {
  if (list == "*") {
    return false;
  }
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) {
    return false;
  }
  std::string extension = path.substr(dot);
  boost::algorithm::to_lower(extension, std::locale::classic());
  // The list ends every entry with ';', so ".ex;" is not found in ".exe;".
  extension += ';';
  return list.find(extension) != std::string::npos;
}

}  // namespace cf
