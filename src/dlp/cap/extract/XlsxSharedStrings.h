#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/FilterSettings.h"

namespace cf {

// The shared strings of an Office Open XML workbook held whole in memory (`data`,
// `len`), in table order, so worksheet cells that refer to them can show their
// text. Empty when the bytes are not a whole ZIP archive or hold no
// sharedStrings.xml (found in any folder, whatever its case). A table of more
// strings or text than `limits` allow is dropped (empty, `dropped` set, a WARN
// line); the part is then read as text like any other, as for a workbook too big
// for these bytes.
std::vector<std::string> extractXlsxSharedStringTable(const char* data, size_t len,
                                                      const FilterSettings::Limits& limits, bool& dropped);

}  // namespace cf
