// The output of "networksetup -listnetworkserviceorder" as the adapter controls
// read it, line by line, asking for every kind at once. Service names and port
// names come from whoever named the service or made the adapter.
//
// Every device and modem found is a non-empty piece of one input line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/ListNetworkServiceOrderParser.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvp_fuzz::usePrivateRoot();
  const std::vector<std::string> lines = qvp_fuzz::linesOf(data, size);

  qvp::ListNetworkServiceOrderParser parser(true, true, true);
  for (const std::string& line : lines) parser(line.c_str());
  for (const std::string& device : parser.interfaces) {
    FUZZ_REQUIRE(!device.empty() && qvp_fuzz::isPieceOfALine(lines, device));
  }
  for (const std::string& modem : parser.modems) {
    FUZZ_REQUIRE(!modem.empty() && qvp_fuzz::isPieceOfALine(lines, modem));
  }
  return 0;
}
