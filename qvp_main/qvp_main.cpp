#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "com/ProxyInfo.h"
#include "src/util/OptionsStore.h"
#include "qvp_main/Lifecycle.h"
#include "src/base/Version.h"
#include "src/util/Logger.h"

namespace {

int outputProxyInfo() {
  qvp::ProxyInfo proxy(qvp::ProxyInfo::HTTPS);
  if (!proxy.loadProxySettings()) {
    QLOG_INFO("Could not load proxy settings from the system.");
    return 1;
  }
  qvp::OptionsStore options;
  std::string text;
  printf("%s\n", proxy.toString(text, options).c_str());
  fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 1) return 1;
  bool launchd = false;
  // The first of --version and --proxyInfo wins, wherever --launchd stands.
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--version") == 0) {
      printf("%s Client for macOS, version %s\n", qvp::QVP_PRODUCT_NAME, qvp::QVP_CLIENT_VERSION);
      return 0;
    }
    if (strcmp(argv[i], "--launchd") == 0) launchd = true;
    if (strcmp(argv[i], "--proxyInfo") == 0) return outputProxyInfo();
  }
  if (!launchd) return 1;
  // Without root nothing the daemon guards can be guarded: say so where it was
  // started, rather than in a log that may not be writable.
  if (geteuid() != 0) {
    fprintf(stderr, "QvpClient must run as root\n");
    return 1;
  }
  return qvp::runQvp();
}
