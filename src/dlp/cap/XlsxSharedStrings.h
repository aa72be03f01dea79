#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cf {

// The shared strings of an Office Open XML workbook held whole in memory (`data`,
// `len`), in table order, so worksheet cells that refer to them can show their
// text. Empty when the bytes are not a whole ZIP archive or hold no
// sharedStrings.xml (found in any folder, whatever its case).
std::vector<std::string> extractXlsxSharedStringTable(const char* data, size_t len);

}  // namespace cf
