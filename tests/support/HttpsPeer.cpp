#include "support/HttpsPeer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

#ifndef QVP_HTTPS_PEER_SCRIPT
#error "QVP_HTTPS_PEER_SCRIPT names tests/support/https_peer.py"
#endif

namespace qvp_test {

namespace {

const char OPENSSL[] = "/usr/bin/openssl";
const char PYTHON[] = "/usr/bin/python3";
const char CLIENT_PASS_PHRASE[] = "client pass phrase";

// Extensions of the test CA and of each kind of certificate it signs.
const char OPENSSL_CONFIG[] =
    "[req]\n"
    "distinguished_name = dn\n"
    "prompt = no\n"
    "[dn]\n"
    "CN = unused\n"
    "[ca]\n"
    "basicConstraints = critical,CA:TRUE\n"
    "keyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[right_host]\n"
    "basicConstraints = CA:FALSE\n"
    "keyUsage = critical,digitalSignature\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = IP:127.0.0.1,DNS:localhost\n"
    "subjectKeyIdentifier = hash\n"
    "authorityKeyIdentifier = keyid\n"
    "[wrong_host]\n"
    "basicConstraints = CA:FALSE\n"
    "keyUsage = critical,digitalSignature\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = DNS:wrong-host.invalid\n"
    "subjectKeyIdentifier = hash\n"
    "authorityKeyIdentifier = keyid\n"
    "[client]\n"
    "basicConstraints = CA:FALSE\n"
    "keyUsage = critical,digitalSignature\n"
    "extendedKeyUsage = clientAuth\n"
    "subjectKeyIdentifier = hash\n"
    "authorityKeyIdentifier = keyid\n";

// openssl's progress lines on standard error are of no use in a test's output.
bool openssl(const std::vector<std::string>& arguments) {
  std::vector<std::string> shellArguments = {"-c", "exec \"$@\" 2>/dev/null", "sh", OPENSSL};
  shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
  return runToEnd("/bin/sh", shellArguments, 30000).exitCode == 0;
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeWholeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// "<name>.pem", signed by the test CA, for a new key "<name>.key": in clear, or
// encrypted under `passPhrase` when one is given.
bool signedCertificate(const std::string& folder, const std::string& name, const std::string& subject,
                       const std::string& extensions, const std::string& passPhrase) {
  const std::string config = folder + "/openssl.cnf";
  const std::string key = folder + "/" + name + ".key";
  const std::string request = folder + "/" + name + ".csr";
  std::vector<std::string> requestArguments = {"req", "-new", "-config", config, "-subj", subject, "-out", request};
  if (passPhrase.empty()) {
    for (const char* argument : {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout"}) {
      requestArguments.push_back(argument);
    }
    requestArguments.push_back(key);
  } else {
    if (!openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-aes-256-cbc", "-pass",
                  "pass:" + passPhrase, "-out", key})) {
      return false;
    }
    for (const std::string& argument : {std::string("-key"), key, std::string("-passin"), "pass:" + passPhrase}) {
      requestArguments.push_back(argument);
    }
  }
  static int serial = 1000;
  return openssl(requestArguments) &&
         openssl({"x509", "-req", "-in", request, "-CA", folder + "/ca.pem", "-CAkey", folder + "/ca.key",
                  "-set_serial", std::to_string(++serial), "-days", "365", "-extfile", config, "-extensions",
                  extensions, "-out", folder + "/" + name + ".pem"});
}

std::string hexOf(const std::string& text) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += DIGITS[c >> 4];
    hex += DIGITS[c & 0xf];
  }
  return hex;
}

std::vector<std::string> sortedEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Records still being written end in ".tmp".
    if (name[0] != '.' && name.find('.') == std::string::npos) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string deliveryName(const CannedReply& reply) {
  switch (reply.delivery) {
    case CannedReply::Delivery::CLOSE_MID_REPLY:
      return "close";
    case CannedReply::Delivery::NO_REPLY:
      return "none";
    case CannedReply::Delivery::ENDLESS:
      return reply.pieceSize == 0 ? "endless" : "endless:" + std::to_string(reply.pieceSize);
    case CannedReply::Delivery::GENERATED:
      return "sized:" + std::to_string(reply.generatedLength);
    case CannedReply::Delivery::HELD:
      return "held:" + reply.releaseName;
    default:
      return "full";
  }
}

}  // namespace

TestCertificates makeTestCertificates(const std::string& folder) {
  TestCertificates made;
  makeDirectories(folder);
  writeWholeFile(folder + "/openssl.cnf", OPENSSL_CONFIG);
  if (!openssl({"req", "-x509", "-config", folder + "/openssl.cnf", "-extensions", "ca", "-newkey", "ec", "-pkeyopt",
                "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", folder + "/ca.key", "-out", folder + "/ca.pem",
                "-days", "3650", "-subj", "/CN=QVP Test CA"}) ||
      !signedCertificate(folder, "server", "/CN=127.0.0.1", "right_host", "") ||
      !signedCertificate(folder, "wrong-host", "/CN=wrong-host.invalid", "wrong_host", "") ||
      !signedCertificate(folder, "client", "/CN=QVP Test Client", "client", CLIENT_PASS_PHRASE)) {
    return made;
  }
  made.caFile = folder + "/ca.pem";
  made.serverCertificate = folder + "/server.pem";
  made.serverKey = folder + "/server.key";
  made.wrongHostCertificate = folder + "/wrong-host.pem";
  made.wrongHostKey = folder + "/wrong-host.key";
  made.clientPem = folder + "/client-with-key.pem";
  writeWholeFile(made.clientPem, readWholeFile(folder + "/client.pem") + readWholeFile(folder + "/client.key"));
  made.clientPassPhrase = CLIENT_PASS_PHRASE;
  made.clientSubject = "commonName=QVP Test Client";
  made.made = true;
  return made;
}

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return header.second;
  }
  return "";
}

HttpsPeer::HttpsPeer(const std::string& folder, Identity identity) : folder_(folder) {
  certificates_ = makeTestCertificates(folder_ + "/certificates");
  if (!certificates_.made) return;
  const bool rightHost = identity != Identity::WRONG_HOST;
  plain_ = identity == Identity::PLAIN_HTTP;
  std::vector<std::string> arguments = {QVP_HTTPS_PEER_SCRIPT, "--cert",
                                        rightHost ? certificates_.serverCertificate : certificates_.wrongHostCertificate,
                                        "--key", rightHost ? certificates_.serverKey : certificates_.wrongHostKey,
                                        "--client-ca", certificates_.caFile, "--state", folder_ + "/peer"};
  if (plain_) arguments.push_back("--plain");
  process_.reset(new ChildProcess(PYTHON, arguments));
  waitUntil(
      [this] {
        int port = 0;
        if (sscanf(process_->output().c_str(), "port %d\n", &port) == 1) port_ = port;
        return port_ > 0 || !process_->isRunning();
      },
      20000);
}

HttpsPeer::~HttpsPeer() = default;

std::string HttpsPeer::url(const std::string& path) const {
  return (plain_ ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_) + path;
}

void HttpsPeer::setReply(const std::string& path, const CannedReply& reply) const {
  const std::string name = folder_ + "/peer/replies/" + hexOf(path);
  std::string firstLine = std::to_string(reply.status) + "\t" + reply.contentType + "\t" +
                          (reply.once ? "once+" : "") + deliveryName(reply);
  if (!reply.location.empty()) firstLine += "\t" + reply.location;
  writeWholeFile(name + ".tmp", firstLine + "\n" + reply.body);
  rename((name + ".tmp").c_str(), name.c_str());
}

void HttpsPeer::stop() { process_.reset(); }

void HttpsPeer::release(const std::string& name) const { writeWholeFile(folder_ + "/peer/" + name, ""); }

std::vector<RecordedRequest> HttpsPeer::requests() const {
  std::vector<RecordedRequest> recorded;
  const std::string folder = folder_ + "/peer/requests/";
  for (const std::string& number : sortedEntries(folder)) {
    const std::string record = folder + number + "/";
    RecordedRequest request;
    request.method = readWholeFile(record + "method");
    request.path = readWholeFile(record + "path");
    request.body = readWholeFile(record + "body");
    request.clientCertificate = access((record + "client_subject").c_str(), F_OK) == 0;
    request.clientSubject = readWholeFile(record + "client_subject");
    std::istringstream lines(readWholeFile(record + "headers"));
    std::string line;
    while (std::getline(lines, line)) {
      const size_t colon = line.find(": ");
      if (colon != std::string::npos) request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    recorded.push_back(request);
  }
  return recorded;
}

int unusedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace qvp_test
