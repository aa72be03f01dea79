#pragma once

#include <string>

#include "src/util/NonCopyable.h"

namespace qvp {

class QvpServerClient;

// Points a server client at the alternative log URL for one JSON request and
// puts its URL and port back when it goes out of scope. Used around a single
// request on the thread that owns the client.
//
// The alternative URL is "[scheme://]host[:port][/path]": the scheme defaults
// to https, the port to the client's, the path to "logApi"; `verb` (when given)
// is appended to the path as its last segment.
class SetupJsonRequestParameters : NonCopyable {
 public:
  SetupJsonRequestParameters(const std::string& alternativeLogUrl, const char* verb, QvpServerClient& client);
  ~SetupJsonRequestParameters();

  // False when the alternative URL names no host (logged at ERROR); the client
  // then still points at its own URL and the request must not be sent.
  bool shouldMakeJsonRequest() const { return jsonRequest_; }

 private:
  bool jsonRequest_ = false;
  QvpServerClient* client_;
  long savedPort_;
  std::string savedUrl_;
};

}  // namespace qvp
