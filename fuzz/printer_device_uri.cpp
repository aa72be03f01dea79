// A printer's device URI, as the printing system lists it, turned into the
// printer's serial: the password of "scheme://user:password@host/..." goes.
//
// The serial is the URI with at most one piece cut out, and that piece is the
// password: it starts with ':' inside the authority and ends right before '@'.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/base/CupsController.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string uri(reinterpret_cast<const char*>(data), size);
  const std::string serial = qvp::detail::withoutPassword(uri);
  FUZZ_REQUIRE(serial.size() <= uri.size());
  if (serial == uri) return 0;

  // What was cut is the first ':' after the scheme's "://" up to (not with) an
  // '@', all inside the authority.
  const size_t authority = uri.find("://");
  FUZZ_REQUIRE(authority != std::string::npos);
  const size_t colon = uri.find(':', authority + 3);
  const size_t cut = uri.size() - serial.size();
  FUZZ_REQUIRE(colon != std::string::npos && colon + cut < uri.size());
  FUZZ_REQUIRE(uri[colon + cut] == '@');
  FUZZ_REQUIRE(serial == uri.substr(0, colon) + uri.substr(colon + cut));
  FUZZ_REQUIRE(uri.substr(authority + 3, colon + cut - authority - 3).find_first_of("/?#") == std::string::npos);
  return 0;
}
