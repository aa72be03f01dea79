// The keychain's listing of the authority's certificates ("security
// find-certificate -a -Z"), which the setup tool reads for the hash to delete by.
// The certificates' other fields (labels, subjects) come from whoever added a
// certificate to the keychain.
//
// Every hash is a non-empty piece of one output line that followed the marker.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "trelvik/TrustInstallation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvp_fuzz::usePrivateRoot();
  const std::string output(reinterpret_cast<const char*>(data), size);
  for (const std::string& hash : rizeze::detail::parseCertificateHashes(output)) {
    FUZZ_REQUIRE(!hash.empty() && hash.find('\n') == std::string::npos);
    FUZZ_REQUIRE(output.find("SHA-1 hash: " + hash) != std::string::npos);
  }
  return 0;
}
