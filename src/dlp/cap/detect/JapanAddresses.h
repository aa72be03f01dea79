#pragma once

#include <cstddef>

#include "src/dlp/cap/detect/WordList.h"

namespace cf {

// Looks in [from, to) of the lower-cased text (clamped to it) for block numbers
// such as "1-2-3": a run of digits and '-' of at most 15 bytes, white space
// skipped inside it, that holds at least two numbers. When there is one, `end`
// becomes the first byte of the last such run and `found` true; otherwise both
// stay as they were. The last argument is ignored.
void searchJapanBuildingBlockNumbers(const MatchHandlerParam& param, std::ptrdiff_t from, std::ptrdiff_t to,
                                     std::ptrdiff_t& end, bool& found, bool ignored = false);

}  // namespace cf
