#include "src/base/server/Registration.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PlatformTestInterface.h"
#include "app/DeviceString.h"
#include "src/util/InstanceIds.h"
#include "src/util/ShellCommand.h"
#include "support/ServerConversation.h"

namespace {

using qvp_test::CannedReply;
using qvp_test::childrenOf;
using qvp_test::namesOf;
using qvp_test::RecordedRequest;
using qvp_test::requestElementOf;
using qvp_test::ServerConversation;
using qvp_test::SoapChildren;
using qvp_test::soapReply;
using qvp_test::textItem;
using qvp_test::textOf;

const char REGISTER_PATH[] = "/wsf/webservice.php";
const char SETTINGS_FOLDER[] = "/private/etc/qvp/";
const char SETTINGS_FILE[] = "/private/etc/qvp/options.ini";
const char COMMAND_URL[] = "https://127.0.0.1/ws/webservice.php";
const char PLATFORM_UUID[] = "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4";

const char HASH_SETTINGS[] =
    "hash_settings=h-settings\nhash_rights=h-rights\nhash_logs=h-logs\nhash_qlogs=h-qlogs\nhash_wlist=h-wlist\n"
    "cf_hash=h-cf\nsdr_hash=h-sdr\nsdr_obj_hash=h-sdr-obj\nhash_network_share_whitelist=h-shares\n";
const char* const HASHES_CLEARED_BY_REGISTRATION[] = {"cf_hash",       "hash_qlogs", "hash_rights",
                                                      "hash_settings", "hash_wlist", "hash_network_share_whitelist"};

// The platform's hardware UUID is process-wide: every test starts from a known
// one and puts the system's back.
class PlatformUuidFixture : public ::testing::Test {
 protected:
  void SetUp() override { qvp_platform::setPlatformUuid(PLATFORM_UUID); }
  void TearDown() override { qvp_platform::setPlatformUuid(nullptr); }
};

using RegistrationBody = PlatformUuidFixture;
using RegistrationCertificate = PlatformUuidFixture;
using RegistrationFailure = PlatformUuidFixture;
using ConnectedDevices = PlatformUuidFixture;

// ---------------------------------------------------------------------------
// Playing the server

// The client certificate with its encrypted key, as the server hands it out.
std::string issuedCertificate(const ServerConversation& server, const char* wrapColumns) {
  const std::string wrap = std::string("-w") + wrapColumns;
  const char* const argv[] = {"/usr/bin/base64", wrap.c_str(), server.peer.certificates().clientPem.c_str(), nullptr};
  std::string encoded;
  EXPECT_EQ(qvp::runSynchronousCommand(argv, [&encoded](const char* piece) { encoded += piece; }), 0);
  return encoded;
}

std::string registerReply(const std::string& items) { return soapReply("Register", items); }

void answerRegister(const ServerConversation& server, const std::string& body, int status = 200,
                    const std::string& contentType = qvp_test::SOAP_CONTENT_TYPE) {
  CannedReply reply;
  reply.status = status;
  reply.contentType = contentType;
  reply.body = body;
  server.peer.setReply(REGISTER_PATH, reply);
}

// The server hands out the test's client certificate, Base64 one-line.
void answerRegisterWithCertificate(const ServerConversation& server) {
  answerRegister(server, registerReply(textItem("certificate", issuedCertificate(server, "0")) +
                                       textItem("password", server.peer.certificates().clientPassPhrase)));
}

std::vector<RecordedRequest> requestsTo(const ServerConversation& server, const std::string& path) {
  std::vector<RecordedRequest> matching;
  for (const RecordedRequest& request : server.requests()) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

std::string setting(ServerConversation& server, const char* key) {
  std::string value;
  server.agent().options().getOptionString(key, value, "<absent>");
  return value;
}

std::string fileContent(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// The certificate files stored in the settings folder.
std::vector<std::string> storedCertificateFiles(const ServerConversation& server) {
  std::vector<std::string> names;
  DIR* folder = opendir(server.root.path(SETTINGS_FOLDER).c_str());
  if (folder == nullptr) return names;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.rfind("cert.", 0) == 0) names.push_back(name);
  }
  closedir(folder);
  return names;
}

// ---------------------------------------------------------------------------
// The Register request

// The children of the one Register request the peer received.
SoapChildren registerRequestChildren(ServerConversation& server) {
  answerRegisterWithCertificate(server);
  qvp::qvpRegisterComputer(server.agent());
  const std::vector<RecordedRequest> requests = requestsTo(server, REGISTER_PATH);
  if (requests.size() != 1u) {
    ADD_FAILURE() << requests.size() << " Register requests\n" << server.root.logText();
    return {};
  }
  TiXmlDocument document;
  document.Parse(requests[0].body.c_str());
  const TiXmlElement* request = requestElementOf(document);
  if (request == nullptr || request->ValueStr() != "m:Register") {
    ADD_FAILURE() << "not a Register request: " << requests[0].body;
    return {};
  }
  return childrenOf(request);
}

TEST_F(RegistrationBody, NamesTheComputerInOrder) {
  ServerConversation server("UserCode=U7\nDepartmentCode=42\n");
  ASSERT_TRUE(server.ready());
  const SoapChildren children = registerRequestChildren(server);

  EXPECT_EQ(namesOf(children), (std::vector<std::string>{"m:Ip", "m:Mac", "m:Name", "m:Workgroup", "m:Domain",
                                                         "m:DepartmentCode", "m:UserCode", "m:MachineUUID"}));
  std::string primaryIp;
  std::string allIps;
  qvp::InstanceIds().getComputerIp(server.agent().options(), primaryIp, allIps);
  EXPECT_EQ(textOf(children, "m:Ip"), primaryIp);
  EXPECT_EQ(textOf(children, "m:Mac"), "02-fc-00-00-00-01");
  // The computer name carries the computer's SID.
  std::string name;
  qvp::InstanceIds().getComputerName(server.agent().options(), name, true);
  EXPECT_EQ(textOf(children, "m:Name"), name);
  EXPECT_NE(name.find('/'), std::string::npos) << name;
  const std::string workgroup = textOf(children, "m:Workgroup");
  const std::string domain = textOf(children, "m:Domain");
  EXPECT_TRUE(workgroup.empty() != domain.empty()) << "exactly one of them: '" << workgroup << "' '" << domain << "'";
  EXPECT_EQ(textOf(children, "m:MachineUUID"), "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4");
}

TEST_F(RegistrationBody, UserCodeAndDepartmentCodeCombinations) {
  const struct {
    const char* settings;
    const char* departmentCode;  // null: no "DepartmentCode" element
    const char* userCode;
  } cases[] = {
      {"", nullptr, ""},
      {"DepartmentCode=42\n", nullptr, "42"},
      {"UserCode=U7\n", "1", "U7"},
      {"UserCode=U7\nDepartmentCode=42\n", "42", "U7"},
      {"UserCode=\nDepartmentCode=42\n", "42", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    ServerConversation server(c.settings);
    ASSERT_TRUE(server.ready());
    const SoapChildren children = registerRequestChildren(server);
    EXPECT_EQ(textOf(children, "m:DepartmentCode"), c.departmentCode != nullptr ? c.departmentCode : "<missing>");
    EXPECT_EQ(textOf(children, "m:UserCode"), c.userCode);
    // Either way the department comes before the user.
    const std::vector<std::string> names = namesOf(children);
    ASSERT_GE(names.size(), 7u);
    EXPECT_EQ(names[4], "m:Domain");
    EXPECT_EQ(names[names.size() - 2], "m:UserCode");
  }
}

TEST_F(RegistrationBody, EmptyUniqueDeviceIdentifierIsLeftOut) {
  qvp_platform::setPlatformUuid("");
  ServerConversation server;
  ASSERT_TRUE(server.ready());
  const SoapChildren children = registerRequestChildren(server);
  ASSERT_FALSE(children.empty());
  EXPECT_EQ(textOf(children, "m:MachineUUID"), "<missing>");
  EXPECT_EQ(children.back().first, "m:UserCode");
}

TEST_F(RegistrationBody, GoesWithoutClientCertificateToTheRegisterPath) {
  const struct {
    const char* settings;
    const char* path;
    const char* debugLine;  // null: not logged
  } cases[] = {
      {"", REGISTER_PATH, "DEBUG  Using the default register path."},
      {"ws_register=enrol/here.php\n", "/enrol/here.php", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    // The agent starts with a certificate of its own, which the Register request
    // must not present.
    ServerConversation server(c.settings);
    ASSERT_TRUE(server.ready());
    server.agent().serverClient()->initCertData(server.peer.certificates().clientPem,
                                                server.peer.certificates().clientPassPhrase);
    server.answer(soapReply("Connected", ""));
    ASSERT_TRUE(qvp::sendConnectedDevices(server.agent()));
    ASSERT_TRUE(server.requests().back().clientCertificate) << "the peer records presented certificates";

    CannedReply noCertificate;
    noCertificate.contentType = qvp_test::SOAP_CONTENT_TYPE;
    noCertificate.body = registerReply("");
    server.peer.setReply(c.path, noCertificate);
    EXPECT_FALSE(qvp::qvpRegisterComputer(server.agent()));
    const std::vector<RecordedRequest> requests = requestsTo(server, c.path);
    ASSERT_EQ(requests.size(), 1u) << server.root.logText();
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_FALSE(requests[0].clientCertificate) << requests[0].clientSubject;
    EXPECT_EQ(c.debugLine != nullptr && server.logHas(c.debugLine), c.debugLine != nullptr) << server.root.logText();
    // Back on the command path, and the old certificate is gone with the failure.
    EXPECT_EQ(server.agent().serverClient()->url(), COMMAND_URL);
    EXPECT_FALSE(server.agent().serverClient()->hasCertContext());
  }
}

// ---------------------------------------------------------------------------
// The issued certificate

TEST_F(RegistrationCertificate, StoredInOneLineOrWrappedAndPresentedFromTheNextRequestOn) {
  const struct {
    const char* form;
    const char* wrapColumns;
  } cases[] = {{"one line", "0"}, {"76-column lines", "76"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    ServerConversation server(HASH_SETTINGS);
    ASSERT_TRUE(server.ready());
    const qvp_test::TestCertificates& certificates = server.peer.certificates();
    const std::string issued = issuedCertificate(server, c.wrapColumns);
    const size_t firstLineEnd = issued.find('\n');
    const bool wrapped = firstLineEnd != std::string::npos && firstLineEnd + 1 < issued.size();
    ASSERT_EQ(wrapped, std::string(c.wrapColumns) != "0") << issued;
    answerRegister(
        server, registerReply(textItem("certificate", issued) + textItem("password", certificates.clientPassPhrase)));
    server.answer(soapReply("Connected", ""));

    ASSERT_TRUE(qvp::qvpRegisterComputer(server.agent())) << server.root.logText();

    // Stored as the file the settings name, its pass phrase a secret.
    qvp::OptionsStore& options = server.agent().options();
    EXPECT_TRUE(options.certificateExists());
    std::string path;
    std::string passPhrase;
    ASSERT_TRUE(options.getCertificate(path, passPhrase));
    EXPECT_EQ(passPhrase, certificates.clientPassPhrase);
    EXPECT_EQ(path.rfind(server.root.path(SETTINGS_FOLDER), 0), 0u) << path;
    EXPECT_EQ(fileContent(path), fileContent(certificates.clientPem));
    EXPECT_EQ(storedCertificateFiles(server).size(), 1u);

    // Every policy hash but the data-at-rest ones is forgotten, and that is saved.
    for (const char* hash : HASHES_CLEARED_BY_REGISTRATION) EXPECT_EQ(setting(server, hash), "<absent>") << hash;
    EXPECT_EQ(setting(server, "sdr_hash"), "h-sdr");
    EXPECT_EQ(setting(server, "sdr_obj_hash"), "h-sdr-obj");
    EXPECT_EQ(setting(server, "hash_logs"), "h-logs");
    const std::string saved = server.root.readFile(SETTINGS_FILE);
    EXPECT_NE(saved.find("ws_certpath=" + path + "\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("ws_certpass="), std::string::npos) << saved;
    EXPECT_EQ(saved.find(certificates.clientPassPhrase), std::string::npos) << saved;
    EXPECT_EQ(saved.find("cf_hash="), std::string::npos) << saved;
    EXPECT_EQ(saved.find("hash_rights="), std::string::npos) << saved;
    EXPECT_NE(saved.find("sdr_hash=h-sdr\n"), std::string::npos) << saved;

    // The other users of the client learn of the new certificate.
    EXPECT_TRUE(server.agent().logsUpload().clientChanged());
    EXPECT_TRUE(server.agent().eventsLog().shadowUploaderRequested());
    EXPECT_FALSE(server.logHas("Computer registration failed.")) << server.root.logText();

    // Back on the command path, where the next request presents the certificate.
    EXPECT_EQ(server.agent().serverClient()->url(), COMMAND_URL);
    ASSERT_TRUE(qvp::sendConnectedDevices(server.agent()));
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, REGISTER_PATH);
    EXPECT_FALSE(requests[0].clientCertificate);
    EXPECT_EQ(requests[1].path, qvp_test::SERVER_COMMAND_PATH);
    EXPECT_TRUE(requests[1].clientCertificate);
    EXPECT_EQ(requests[1].clientSubject, certificates.clientSubject);
  }
}

// ---------------------------------------------------------------------------
// Failed registrations

TEST_F(RegistrationFailure, EachLoggedAndNothingChanged) {
  const char PASS[] = "pass-phrase";
  const struct {
    const char* what;
    int status;
    const char* contentType;
    // "<certificate>" in the body stands for the issued certificate.
    std::string body;
    const char* errorLine;
  } cases[] = {
      {"not 200", 503, "text/plain", "Service Unavailable", "ERROR  HTTP code 503, not 200 ignoring reply"},
      {"unparsable", 200, qvp_test::SOAP_CONTENT_TYPE, "<not <xml", "ERROR  Failed to parse reply XML"},
      {"no registration map", 200, qvp_test::SOAP_CONTENT_TYPE,
       soapReply("Ping", textItem("certificate", "<certificate>") + textItem("password", PASS)),
       "ERROR  registration map not found in the reply"},
      {"no certificate", 200, qvp_test::SOAP_CONTENT_TYPE, registerReply(textItem("password", PASS)),
       "ERROR  Registration request response does not contain a certificate !"},
      {"no password", 200, qvp_test::SOAP_CONTENT_TYPE, registerReply(textItem("certificate", "<certificate>")),
       "ERROR  Registration request response does not contain a password for the certificate !"},
      {"a certificate cut by a comment", 200, qvp_test::SOAP_CONTENT_TYPE,
       registerReply("<item><key>certificate</key><value>MIIB<!--x--><certificate></value></item>" +
                     textItem("password", PASS)),
       "ERROR  Reply to Register refused: the item \"certificate\" holds a comment inside its text"},
      {"a password inside an element", 200, qvp_test::SOAP_CONTENT_TYPE,
       registerReply(textItem("certificate", "<certificate>") + textItem("password", std::string("<b>") + PASS + "</b>")),
       "ERROR  Reply to Register refused: the item \"password\" holds the element \"b\" where text belongs"},
      {"a registration map that does not read whole", 200, qvp_test::SOAP_CONTENT_TYPE,
       registerReply(textItem("certificate", "<certificate>") + textItem("password", PASS) + "<item><key>x</key></item>"),
       "ERROR  Reply to Register refused: the return map: its entry 3 has no value"},
      {"certificate not Base64", 200, qvp_test::SOAP_CONTENT_TYPE,
       registerReply(textItem("certificate", "!!!!") + textItem("password", PASS)),
       "ERROR  Failed to store certificate on the client computer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerConversation server(HASH_SETTINGS);
    ASSERT_TRUE(server.ready());
    // The start forgets the hashes of content policy, rules and list that it
    // does not find stored (a first start makes the database): set once it runs.
    for (const auto& [key, hash] : {std::pair<const char*, const char*>{"cf_hash", "h-cf"},
                                    {"hash_rights", "h-rights"}, {"hash_wlist", "h-wlist"}}) {
      server.agent().options().setOptionString(key, hash, false);
    }
    std::string body = c.body;
    const size_t placeholder = body.find("<certificate>");
    if (placeholder != std::string::npos) {
      body.replace(placeholder, sizeof("<certificate>") - 1, issuedCertificate(server, "0"));
    }
    answerRegister(server, body, c.status, c.contentType);
    const std::string savedBefore = server.root.readFile(SETTINGS_FILE);

    EXPECT_FALSE(qvp::qvpRegisterComputer(server.agent()));

    const std::string log = server.root.logText();
    const size_t error = log.find(c.errorLine);
    ASSERT_NE(error, std::string::npos) << log;
    EXPECT_NE(log.find("ERROR  Computer registration failed.", error), std::string::npos) << log;
    EXPECT_EQ(requestsTo(server, REGISTER_PATH).size(), 1u);
    EXPECT_FALSE(server.agent().options().certificateExists());
    EXPECT_EQ(setting(server, "ws_certpath"), "<absent>");
    EXPECT_TRUE(storedCertificateFiles(server).empty());
    for (const char* hash : HASHES_CLEARED_BY_REGISTRATION) EXPECT_NE(setting(server, hash), "<absent>") << hash;
    EXPECT_EQ(server.root.readFile(SETTINGS_FILE), savedBefore);
    EXPECT_FALSE(server.agent().logsUpload().clientChanged());
    EXPECT_FALSE(server.agent().eventsLog().shadowUploaderRequested());
    EXPECT_EQ(server.agent().serverClient()->url(), COMMAND_URL);
    EXPECT_FALSE(server.agent().serverClient()->hasCertContext());
  }
}

TEST_F(RegistrationFailure, NoReplyAtAll) {
  ServerConversation server;
  ASSERT_TRUE(server.ready());
  CannedReply nothing;
  nothing.delivery = CannedReply::Delivery::NO_REPLY;
  server.peer.setReply(REGISTER_PATH, nothing);
  EXPECT_FALSE(qvp::qvpRegisterComputer(server.agent()));
  EXPECT_TRUE(server.logHas("ERROR  HTTP code 0, not 200 ignoring reply")) << server.root.logText();
  EXPECT_TRUE(server.logHas("ERROR  Computer registration failed.")) << server.root.logText();
  EXPECT_EQ(server.agent().serverClient()->url(), COMMAND_URL);
}

// ---------------------------------------------------------------------------
// Connected devices

const char USB_DISK[] = "1\t781\t5567\tAB12\tSanDisk\tCruzer\t1";
const char BLUETOOTH_KEYBOARD[] = "11\t5ac\t220\tBT1\tApple\tKeyboard\t1";
const char UNPLUGGED_DISK[] = "1\t999\t1\tX1\tAcme\tStick\t1";

void connect(ServerConversation& server, const char* line, bool connected = true) {
  server.agent().devicesList().updateConnected(qvp::DeviceString(line), connected, server.agent().eventsLog(), false);
}

// The items of the one Connected request the peer received.
std::vector<SoapChildren> connectedItems(ServerConversation& server) {
  std::vector<SoapChildren> items;
  const std::vector<RecordedRequest> requests = server.requests();
  if (requests.size() != 1u) {
    ADD_FAILURE() << requests.size() << " requests";
    return items;
  }
  EXPECT_EQ(requests[0].path, qvp_test::SERVER_COMMAND_PATH);
  TiXmlDocument document;
  document.Parse(requests[0].body.c_str());
  const TiXmlElement* connected = requestElementOf(document);
  if (connected == nullptr || connected->ValueStr() != "m:Connected") {
    ADD_FAILURE() << "not a Connected request: " << requests[0].body;
    return items;
  }
  const SoapChildren request = childrenOf(connected);
  EXPECT_EQ(namesOf(request), std::vector<std::string>{"m:request"});
  const TiXmlElement* list = connected->FirstChildElement();
  for (const TiXmlElement* item = list != nullptr ? list->FirstChildElement() : nullptr; item != nullptr;
       item = item->NextSiblingElement()) {
    EXPECT_EQ(item->ValueStr(), "m:item");
    items.push_back(childrenOf(item));
  }
  return items;
}

TEST_F(ConnectedDevices, NoneConnectedStillSendsAnEmptyRequest) {
  ServerConversation server;
  ASSERT_TRUE(server.ready());
  connect(server, UNPLUGGED_DISK);
  connect(server, UNPLUGGED_DISK, false);
  server.answer(soapReply("Connected", ""));
  EXPECT_TRUE(qvp::sendConnectedDevices(server.agent()));
  EXPECT_TRUE(connectedItems(server).empty());
  EXPECT_TRUE(server.logHas("INFO   send connected devices server replied code: 200, parsing succeeded"))
      << server.root.logText();
}

TEST_F(ConnectedDevices, ReportsEachConnectedDeviceInListOrder) {
  ServerConversation server;
  ASSERT_TRUE(server.ready());
  connect(server, USB_DISK);
  connect(server, UNPLUGGED_DISK);
  connect(server, BLUETOOTH_KEYBOARD);
  connect(server, UNPLUGGED_DISK, false);
  server.answer(soapReply("Connected", ""));
  ASSERT_TRUE(qvp::sendConnectedDevices(server.agent()));

  std::string user;
  qvp::InstanceIds().getUserName(server.agent().options(), user, false);
  const std::vector<SoapChildren> items = connectedItems(server);
  const std::vector<SoapChildren> expected = {
      {{"m:User", user},
       {"m:DeviceType", "1"},
       {"m:vid", "781|SanDisk"},
       {"m:pid", "5567|Cruzer"},
       {"m:SerialNo", "AB12"},
       {"m:DeviceSize", "0"},
       {"m:FriendlyName", "SanDisk Cruzer"}},
      {{"m:User", user},
       {"m:DeviceType", "17"},
       {"m:vid", "5ac|Apple"},
       {"m:pid", "220|Keyboard"},
       {"m:SerialNo", "BT1"},
       {"m:DeviceSize", "0"},
       {"m:FriendlyName", "Apple Keyboard"}},
  };
  EXPECT_EQ(items, expected);
}

// Names and serials holding bytes that are no UTF-8, or a '|' that would split
// "id|name", still send the ids and the rest of each field.
TEST_F(ConnectedDevices, NamesAndSerialsThatAreNotUtf8KeepTheirIds) {
  ServerConversation server;
  ASSERT_TRUE(server.ready());
  connect(server, "1\t781\t5567\tP5\xc3(\tDisk\xff\xfe\tA|B\t1");
  server.answer(soapReply("Connected", ""));
  ASSERT_TRUE(qvp::sendConnectedDevices(server.agent()));
  std::string user;
  qvp::InstanceIds().getUserName(server.agent().options(), user, false);
  const std::vector<SoapChildren> expected = {{{"m:User", user},
                                               {"m:DeviceType", "1"},
                                               {"m:vid", "781|Disk\\xff\\xfe"},
                                               {"m:pid", "5567|A\\x7cB"},
                                               {"m:SerialNo", "P5\\xc3("},
                                               {"m:DeviceSize", "0"},
                                               {"m:FriendlyName", "Disk\\xff\\xfe A|B"}}};
  EXPECT_EQ(connectedItems(server), expected);
}

TEST_F(ConnectedDevices, ReplyStatusIsNotExaminedButTheReplyMustParse) {
  const struct {
    const char* what;
    int status;
    const char* contentType;
    const char* body;
    bool result;
    const char* infoLine;
  } cases[] = {
      {"SOAP reply", 200, qvp_test::SOAP_CONTENT_TYPE, "<ok/>", true,
       "INFO   send connected devices server replied code: 200, parsing succeeded"},
      {"XML with another status", 500, "text/xml", "<error/>", true,
       "INFO   send connected devices server replied code: 500, parsing succeeded"},
      {"unparsable", 200, qvp_test::SOAP_CONTENT_TYPE, "<broken", false,
       "INFO   send connected devices server replied code: 200, parsing Failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerConversation server;
    ASSERT_TRUE(server.ready());
    server.answer(c.body, c.status, c.contentType);
    EXPECT_EQ(qvp::sendConnectedDevices(server.agent()), c.result);
    const std::string log = server.root.logText();
    EXPECT_NE(log.find(c.infoLine), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR  Failed to parse reply XML") != std::string::npos, !c.result) << log;
  }
}

}  // namespace
