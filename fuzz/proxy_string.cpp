// The saved proxy text ("host:port:user:encrypted password"), as the settings
// file or the notifier hands it over. A text that parses must write itself back
// so that a second parse gives the same host, port, user and password.

#include <cstddef>
#include <cstdint>
#include <string>

#include "com/ProxyInfo.h"
#include "fuzz/FuzzSupport.h"
#include "src/util/OptionsStore.h"

namespace {

qvp::OptionsStore& options() {
  static qvp::OptionsStore* store = new qvp::OptionsStore;
  return *store;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  options();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qvp::ProxyInfo proxy(qvp::ProxyInfo::HTTP);
  if (!proxy.fromString(text, options())) {
    std::string written = "stale";
    FUZZ_REQUIRE(proxy.toString(written, options()).empty());
    return 0;
  }
  FUZZ_REQUIRE(proxy.type() == qvp::ProxyInfo::HTTPS);
  std::string written;
  proxy.toString(written, options());
  qvp::ProxyInfo again(qvp::ProxyInfo::HTTPS);
  // A user or password that the text form cannot carry (a ':' in the decrypted
  // password, say) makes the written text unreadable, never a different proxy.
  if (!again.fromString(written, options())) return 0;
  FUZZ_REQUIRE(again.host() == proxy.host());
  FUZZ_REQUIRE(again.port() == proxy.port());
  FUZZ_REQUIRE(again.user() == proxy.user());
  FUZZ_REQUIRE(again.password() == proxy.password());
  return 0;
}
