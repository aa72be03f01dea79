// Lower-casing of any bytes. The fast conversion (ASCII by table, only the words
// holding other bytes through the locale) must give exactly the locale's
// conversion of the whole text, and the lower-cased text's map back to the
// source must stay inside the source and never run backwards, so that a finding
// in the lower-cased copy is always reported at a real place of the caller's text.

#include <boost/locale/conversion.hpp>

#include <cstddef>
#include <cstdint>
#include <locale>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/LowerCase.h"
#include "src/dlp/cap/detect/LowerCasedText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::locale locale = cf::makeLowerCasingLocale();
  const char* begin = reinterpret_cast<const char*>(data);
  const char* end = begin + size;

  const std::string fast = cf::toLowerCase(begin, end, locale);
  if (fast != boost::locale::to_lower(begin, end, locale)) qvp_fuzz::brokenPromise("lower-casing differs from the locale's");

  const cf::LowerCasedText lowered(begin, end, locale);
  std::size_t previous = 0;
  for (std::size_t offset = 0; offset <= lowered.text().size(); ++offset) {
    const std::size_t start = lowered.sourceStart(offset);
    const std::size_t stop = lowered.sourceEnd(offset);
    if (start > size || stop > size) qvp_fuzz::brokenPromise("an offset maps past the source");
    if (start < previous) qvp_fuzz::brokenPromise("the offset map runs backwards");
    if (stop < start) qvp_fuzz::brokenPromise("a span ends before it starts");
    previous = start;
  }
  return 0;
}
