#include "src/util/BrowserAppNames.h"
#include "src/util/StringUtils.h"

#include <iterator>

namespace qvp {

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Sets the flag of the first product whose token prefix begins `token`.
void markProduct(BrowserUserAgentMatrix& matrix, const std::string& token, const std::string& comment) {
  struct Product {
    const char* prefix;
    bool BrowserUserAgentMatrix::*flag;
  };
  static const Product products[] = {
      {"Mozilla/", &BrowserUserAgentMatrix::mozilla},
      {"Firefox/", &BrowserUserAgentMatrix::firefox},
      {"SeaMonkey/", &BrowserUserAgentMatrix::seaMonkey},
      {"Chrome/", &BrowserUserAgentMatrix::chrome},
      {"Chromium/", &BrowserUserAgentMatrix::chrome},
      {"Safari/", &BrowserUserAgentMatrix::safari},
      {"Edge/", &BrowserUserAgentMatrix::edge},
      {"Opera/", &BrowserUserAgentMatrix::opera},
      {"OPR/", &BrowserUserAgentMatrix::opera},
      {"Mattermost/", &BrowserUserAgentMatrix::mattermost},
      {"Skype/", &BrowserUserAgentMatrix::skype},
      {"fb-mac-messenger", &BrowserUserAgentMatrix::messenger},
  };
  for (const Product& product : products) {
    if (!str::startsWith(token, product.prefix)) continue;
    matrix.*product.flag = true;
    if (product.flag == &BrowserUserAgentMatrix::mozilla && comment.find("Trident") != std::string::npos) {
      matrix.trident = true;
    }
    return;
  }
}

}  // namespace

void BrowserUserAgentMatrix::readUserAgent(const std::string& userAgent) {
  const size_t end = userAgent.size();
  size_t position = 0;
  while (position < end) {
    // A product token runs up to the next blank; a comment in parentheses may follow.
    size_t tokenEnd = userAgent.find(' ', position);
    if (tokenEnd == std::string::npos) tokenEnd = end;
    const std::string token = userAgent.substr(position, tokenEnd - position);
    position = tokenEnd;
    while (position < end && userAgent[position] == ' ') ++position;
    std::string comment;
    if (position < end && userAgent[position] == '(') {
      size_t commentEnd = userAgent.find(')', position + 1);
      if (commentEnd == std::string::npos) commentEnd = end;
      comment = userAgent.substr(position + 1, commentEnd - position - 1);
      position = commentEnd < end ? commentEnd + 1 : end;
      while (position < end && userAgent[position] == ' ') ++position;
    }
    markProduct(*this, token, comment);
  }
}

std::string BrowserUserAgentMatrix::toBrowserAppID(const char* defaultId) const {
  struct Choice {
    bool BrowserUserAgentMatrix::*flag;
    const char* appId;
  };
  // Most specific first: products built on others also name those others.
  static const Choice choices[] = {
      {&BrowserUserAgentMatrix::skype, "Skype"},
      {&BrowserUserAgentMatrix::mattermost, "Mattermost"},
      {&BrowserUserAgentMatrix::messenger, "Messenger"},
      {&BrowserUserAgentMatrix::edge, "MicrosoftEdge"},
      {&BrowserUserAgentMatrix::seaMonkey, "SeaMonkey"},
      {&BrowserUserAgentMatrix::firefox, "Firefox"},
      {&BrowserUserAgentMatrix::opera, "Opera"},
      {&BrowserUserAgentMatrix::chrome, "Chrome"},
      {&BrowserUserAgentMatrix::safari, "com.apple.WebKit"},
      {&BrowserUserAgentMatrix::trident, "iexplore"},
  };
  for (const Choice& choice : choices) {
    if (this->*choice.flag) return choice.appId;
  }
  return defaultId ? defaultId : "";
}

std::vector<std::string> getWebProxyAppNames() {
  return std::vector<std::string>(std::begin(WEB_PROXY_PROCESS_NAMES), std::end(WEB_PROXY_PROCESS_NAMES));
}

bool isWebProxyAppName(const std::string& processName) {
  for (const char* name : WEB_PROXY_PROCESS_NAMES) {
    if (equalsIgnoringAsciiCase(processName, name)) return true;
  }
  return false;
}

std::string getAppIdFromUserAgentString(const std::string& userAgent, const char* defaultId) {
  BrowserUserAgentMatrix matrix;
  matrix.readUserAgent(userAgent);
  return matrix.toBrowserAppID(defaultId);
}

bool userAgentIsMailApp(const std::string& userAgent) {
  return userAgent.find("Thunderbird") != std::string::npos || str::startsWith(userAgent, "MacOutlook") ||
         str::startsWith(userAgent, "Microsoft-MacOutlook") || str::startsWith(userAgent, "AppleExchangeWebServices");
}

}  // namespace qvp
