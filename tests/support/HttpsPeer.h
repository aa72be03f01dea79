#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qvp_test {

class ChildProcess;

// Certificates made with openssl for one test: a CA, a server certificate for
// 127.0.0.1 and localhost, one for another host name, and a client certificate
// whose file holds the certificate and its key encrypted under a pass phrase (the
// form the agent stores).
struct TestCertificates {
  std::string caFile;
  std::string serverCertificate;
  std::string serverKey;
  std::string wrongHostCertificate;
  std::string wrongHostKey;
  std::string clientPem;
  std::string clientPassPhrase;
  // The client certificate's subject as the peer records it.
  std::string clientSubject;
  bool made = false;
};

// Makes the certificates in `folder` (created when missing).
TestCertificates makeTestCertificates(const std::string& folder);

// What the peer answers on one path.
struct CannedReply {
  int status = 200;
  std::string contentType;
  std::string body;
  enum class Delivery {
    FULL,
    // The connection is torn down (reset) half-way through the body.
    CLOSE_MID_REPLY,
    // The connection is closed before anything of the reply is sent.
    NO_REPLY,
  };
  Delivery delivery = Delivery::FULL;
  // Sent as the "Location" header when not empty (for redirects).
  std::string location{};
};

// One request as the peer received it.
struct RecordedRequest {
  std::string method;
  // With its query, as sent.
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool clientCertificate = false;
  std::string clientSubject;

  // The value of the first header of that name (any case), empty when absent.
  std::string header(const std::string& name) const;
};

// An HTTPS server on 127.0.0.1 at a free port, run as a python3 child for the
// lifetime of the object. It asks for a client certificate without requiring one,
// answers each path with the reply set for it (404 otherwise) and records every
// request. Its certificates and state live in `folder`, normally below the test's
// private root.
class HttpsPeer {
 public:
  enum class Identity { RIGHT_HOST, WRONG_HOST };

  explicit HttpsPeer(const std::string& folder, Identity identity = Identity::RIGHT_HOST);
  ~HttpsPeer();
  HttpsPeer(const HttpsPeer&) = delete;
  HttpsPeer& operator=(const HttpsPeer&) = delete;

  // The certificates were made and the server listens.
  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  const TestCertificates& certificates() const { return certificates_; }
  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;

  // Replaces the reply of `path` (matched with its query first, then without it).
  // "<path>#<function>" answers only the SOAP requests of that function (the first
  // element in the Body), before the reply of the path itself.
  void setReply(const std::string& path, const CannedReply& reply) const;
  // Every request so far, in the order received.
  std::vector<RecordedRequest> requests() const;

 private:
  std::string folder_;
  TestCertificates certificates_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

// A TCP port on 127.0.0.1 that nothing listened on a moment ago, for a server
// that a test starts and that cannot pick its own port.
int unusedLoopbackPort();

}  // namespace qvp_test
