// The Bluetooth tools' output as the controller reads it, line by line: the
// system profiler's report (which carries the names paired devices give
// themselves) and the power preference that "defaults read" prints.
//
// The profiler parser takes at most four values, each once, and every text it
// keeps is a trimmed piece of one input line; the preference reader reads only
// the first line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/BluetoothOutputReaders.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> lines = qvp_fuzz::linesOf(data, size);

  qvp::BluetoothInfoParser profiler;
  qvp::detail::DefaultsStatusIntReader preference;
  for (const std::string& line : lines) {
    profiler(line.c_str());
    preference(line.c_str());
  }
  FUZZ_REQUIRE(profiler.found >= 0 && profiler.found <= 4);
  FUZZ_REQUIRE(profiler.address.empty() || qvp_fuzz::isPieceOfALine(lines, profiler.address));
  FUZZ_REQUIRE(profiler.manufacturer.empty() || qvp_fuzz::isPieceOfALine(lines, profiler.manufacturer));
  FUZZ_REQUIRE(preference.lines == lines.size());
  return 0;
}
