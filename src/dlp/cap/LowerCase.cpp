#include "src/dlp/cap/LowerCase.h"

#include <boost/locale/conversion.hpp>
#include <boost/locale/generator.hpp>

namespace cf {

std::locale makeLowerCasingLocale() { return boost::locale::generator()("en_US.UTF-8"); }

std::string toLowerCase(const char* begin, const char* end, const std::locale& locale) {
  return boost::locale::to_lower(begin, end, locale);
}

std::string toLowerCase(const char* begin, const char* end) {
  static const std::locale processLocale = makeLowerCasingLocale();
  return toLowerCase(begin, end, processLocale);
}

}  // namespace cf
