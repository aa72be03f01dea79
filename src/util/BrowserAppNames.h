#pragma once

#include <string>
#include <vector>

namespace qvp {

// Processes that forward web traffic for other programs: for their uploads the
// application is taken from the User-Agent instead of the process name.
inline constexpr const char* WEB_PROXY_PROCESS_NAMES[] = {"JavaApplicationStub", "mono-sgen32",
                                                          "SophosWebIntelligence"};

// The products a User-Agent names, one flag per recognised product token.
struct BrowserUserAgentMatrix {
  bool mozilla = false;
  bool trident = false;  // a "Mozilla/" token whose comment contains "Trident"
  bool chrome = false;
  bool firefox = false;
  bool edge = false;
  bool safari = false;
  bool opera = false;
  bool seaMonkey = false;
  bool mattermost = false;
  bool skype = false;
  bool messenger = false;

  // Sets the flags of every product token of `userAgent` (tokens compared by their
  // beginning, with case). Flags already set stay set.
  void readUserAgent(const std::string& userAgent);

  // The application id of the most specific product named, so that a browser built
  // on another one ("Chrome/" and "Safari/" besides "Edge/") resolves to itself;
  // `defaultId` (empty when null) when none is named.
  std::string toBrowserAppID(const char* defaultId) const;
};

// The process names of WEB_PROXY_PROCESS_NAMES, in order.
std::vector<std::string> getWebProxyAppNames();

// True when `processName` is one of WEB_PROXY_PROCESS_NAMES, ignoring ASCII case.
bool isWebProxyAppName(const std::string& processName);

// The application id named by `userAgent`; `defaultId` (empty when null) when the
// text names no known product or is empty.
std::string getAppIdFromUserAgentString(const std::string& userAgent, const char* defaultId);

// True when `userAgent` belongs to a desktop mail client.
bool userAgentIsMailApp(const std::string& userAgent);

}  // namespace qvp
