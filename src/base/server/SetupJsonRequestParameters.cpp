#include "src/base/server/SetupJsonRequestParameters.h"

#include <cstdlib>

#include "src/base/server/QvpServerClient.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

const char DEFAULT_SCHEME[] = "https";
const char DEFAULT_LOG_PATH[] = "logApi";

}  // namespace

SetupJsonRequestParameters::SetupJsonRequestParameters(const std::string& alternativeLogUrl, const char* verb,
                                                       QvpServerClient& client)
    : client_(&client), savedPort_(client.port()), savedUrl_(client.url()) {
  long port = client.port();
  std::string scheme = DEFAULT_SCHEME;
  size_t hostStart = 0;
  const size_t schemeEnd = alternativeLogUrl.find("://");
  if (schemeEnd != std::string::npos) {
    scheme = alternativeLogUrl.substr(0, schemeEnd);
    hostStart = schemeEnd + 3;
  }

  std::string host;
  std::string path;
  const size_t hostEnd = alternativeLogUrl.find_first_of(":/", hostStart);
  if (hostEnd == std::string::npos) {
    host = alternativeLogUrl.substr(hostStart);
    path = DEFAULT_LOG_PATH;
  } else {
    host = alternativeLogUrl.substr(hostStart, hostEnd - hostStart);
    if (alternativeLogUrl[hostEnd] == ':') {
      port = strtol(alternativeLogUrl.c_str() + hostEnd + 1, nullptr, 10);
      const size_t pathSlash = alternativeLogUrl.find('/', hostEnd + 1);
      path = pathSlash == std::string::npos ? DEFAULT_LOG_PATH : alternativeLogUrl.substr(pathSlash + 1);
    } else {
      path = alternativeLogUrl.substr(hostEnd + 1);
    }
  }

  if (verb != nullptr && *verb != '\0') {
    if (!path.empty() && path.back() != '/') path += '/';
    path += verb;
  }

  if (host.empty()) {
    QLOG_ERROR("Failed to parse log URL: '%s'", alternativeLogUrl.c_str());
    return;
  }
  client.setUrl(scheme + "://" + host + "/" + path);
  client.setPort(port);
  jsonRequest_ = true;
}

SetupJsonRequestParameters::~SetupJsonRequestParameters() {
  client_->setUrl(savedUrl_);
  client_->setPort(savedPort_);
}

}  // namespace qvp
