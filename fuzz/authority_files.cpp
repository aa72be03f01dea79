// The certificate and key files that the setup tool finds in its folder and
// decides to keep or replace. They are root's, but a damaged or half-written
// pair must only ever be replaced.
//
// The input is the certificate's text, a NUL byte and the key's text; a pair the
// tool did not make never passes as reusable unless it parses as one.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "trelvik/CertificateAuthority.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvp_fuzz::usePrivateRoot();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string certificate = input.substr(0, split);
  const std::string key = split == std::string::npos ? std::string() : input.substr(split + 1);
  const bool reusable = rizeze::isReusableAuthority(certificate, key, rizeze::KEY_PASS_PHRASE, time(nullptr));
  FUZZ_REQUIRE(!reusable ||
               (certificate.find("-----BEGIN") != std::string::npos && key.find("-----BEGIN") != std::string::npos));
  return 0;
}
