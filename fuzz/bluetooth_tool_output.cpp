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

namespace {

// The input's lines, each without its '\n' (the runner hands them so).
std::vector<std::string> linesOf(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n') {
      lines.emplace_back();
    } else if (c != '\0') {
      lines.back().push_back(c);
    }
  }
  return lines;
}

bool isPieceOfALine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> lines = linesOf(data, size);

  qvp::BluetoothInfoParser profiler;
  qvp::detail::DefaultsStatusIntReader preference;
  for (const std::string& line : lines) {
    profiler(line.c_str());
    preference(line.c_str());
  }
  FUZZ_REQUIRE(profiler.found >= 0 && profiler.found <= 4);
  FUZZ_REQUIRE(profiler.address.empty() || isPieceOfALine(lines, profiler.address));
  FUZZ_REQUIRE(profiler.manufacturer.empty() || isPieceOfALine(lines, profiler.manufacturer));
  FUZZ_REQUIRE(preference.lines == lines.size());
  return 0;
}
