#include "src/base/server/Registration.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>

#include "app/DevicesList.h"
#include "app/QvpDevice.h"
#include "src/base/QvpContext.h"
#include "src/base/events/DeviceIdText.h"
#include "src/base/server/ReplyReturnMap.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/util/InstanceIds.h"
#include "src/util/Logger.h"
#include "src/util/UniqueDeviceIdentifier.h"

namespace qvp {

namespace {

const char REGISTER_FUNCTION[] = "Register";
const char CONNECTED_FUNCTION[] = "Connected";
const long REQUEST_TIMEOUT_SECONDS = 30;
const long HTTP_OK = 200;

const char REGISTER_PATH_OPTION[] = "ws_register";
const char DEFAULT_REGISTER_PATH[] = "wsf/webservice.php";
const char COMMAND_PATH_OPTION[] = "ws_command";
const char DEFAULT_COMMAND_PATH[] = "ws/webservice.php";

// The policy hashes the next ping must report empty, so that the server sends the
// whole policy to the newly registered computer. The data-at-rest hashes describe
// local scan state and stay.
const char* const HASHES_RESET_BY_REGISTRATION[] = {"cf_hash",       "hash_qlogs", "hash_rights",
                                                    "hash_settings", "hash_wlist", "hash_network_share_whitelist"};

std::string settingOf(const OptionsStore& options, const char* key, const char* defaultValue) {
  std::string value;
  options.getOptionString(key, value, defaultValue);
  return value;
}

void addText(cf::SoapAdapter& adapter, TiXmlElement* parent, const char* name, const std::string& text) {
  adapter.addElement(name, text.c_str(), parent);
}

// Sends the body of `adapter` as request `name`; the HTTP status, 0 when the
// agent has no server client or no reply came.
long sendToServer(QvpServerClient* client, const char* name, const cf::SoapAdapter& adapter, std::string& reply) {
  std::string body;
  adapter.toString(body);
  long httpCode = 0;
  if (client != nullptr) client->sendRequest(name, body, reply, httpCode, REQUEST_TIMEOUT_SECONDS, false);
  return httpCode;
}

void buildRegisterBody(OptionsStore& options, cf::SoapAdapter& adapter) {
  InstanceIds ids;
  std::string primaryIp;
  std::string allIps;
  ids.getComputerIp(options, primaryIp, allIps);
  std::string mac;
  ids.getComputerMac(options, mac);
  std::string computerName;
  ids.getComputerName(options, computerName, true);
  std::string workgroup;
  std::string domain;
  ids.getWorkgroupOrDomain(options, workgroup, domain);

  TiXmlElement* request = adapter.addElement(REGISTER_FUNCTION, nullptr, nullptr);
  addText(adapter, request, "Ip", primaryIp);
  addText(adapter, request, "Mac", mac);
  addText(adapter, request, "Name", computerName);
  addText(adapter, request, "Workgroup", workgroup);
  addText(adapter, request, "Domain", domain);
  // A computer installed with a user code names its department separately; an
  // older installation carries the department code where the user code goes.
  std::string userCode;
  if (options.getOptionString("UserCode", userCode, "")) {
    addText(adapter, request, "DepartmentCode", settingOf(options, "DepartmentCode", "1"));
    addText(adapter, request, "UserCode", userCode);
  } else {
    addText(adapter, request, "UserCode", settingOf(options, "DepartmentCode", ""));
  }
  const std::string uuid = pralvoni::base::GetUniqueDeviceIdentifier();
  if (!uuid.empty()) addText(adapter, request, "MachineUUID", uuid);
}

// The certificate and pass phrase of the server's Register reply; false, logged,
// when the reply is not one.
bool readRegistrationReply(long httpCode, const std::string& reply, std::string& certificate, std::string& passPhrase) {
  if (httpCode != HTTP_OK) {
    QLOG_ERROR("HTTP code %ld, not 200 ignoring reply", httpCode);
    return false;
  }
  const char source[] = "Reply to Register";
  cf::SoapAdapter parsed("m");
  if (!parsed.parse(reply, source)) {
    QLOG_ERROR("Failed to parse reply XML");
    return false;
  }
  const ReplyReturnMap registration = readReturnMap(parsed, REGISTER_FUNCTION, source);
  if (registration.status == ReplyReturnMap::DAMAGED) return false;
  if (registration.status == ReplyReturnMap::ABSENT) {
    QLOG_ERROR("registration map not found in the reply");
    return false;
  }
  const std::optional<std::string> issued = readReturnText(registration, "certificate", source);
  if (!issued) {
    QLOG_ERROR("Registration request response does not contain a certificate !");
    return false;
  }
  const std::optional<std::string> password = readReturnText(registration, "password", source);
  if (!password) {
    QLOG_ERROR("Registration request response does not contain a password for the certificate !");
    return false;
  }
  certificate = *issued;
  passPhrase = *password;
  return true;
}

// Stores the issued certificate and has the client present it; the policy hashes
// are forgotten and the settings saved.
bool adoptCertificate(OptionsStore& options, QvpServerClient* client, std::string certificate,
                      const std::string& passPhrase) {
  // Servers may wrap the Base64 text in lines; the store takes it on one line.
  certificate.erase(
      std::remove_if(certificate.begin(), certificate.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
      certificate.end());
  if (!options.storeCertificate(certificate, passPhrase)) {
    QLOG_ERROR("Failed to store certificate on the client computer");
    return false;
  }
  std::string path;
  std::string storedPassPhrase;
  options.getCertificate(path, storedPassPhrase);
  if (client != nullptr) client->initCertData(path, storedPassPhrase);
  for (const char* hash : HASHES_RESET_BY_REGISTRATION) options.removeOption(hash, false);
  options.commit();
  return true;
}

}  // namespace

bool qvpRegisterComputer(QvpContext& context) {
  OptionsStore& options = context.options();
  QvpServerClient* client = context.serverClient();

  std::string registerPath;
  if (!options.getOptionString(REGISTER_PATH_OPTION, registerPath, DEFAULT_REGISTER_PATH)) {
    QLOG_DEBUG("Using the default register path.");
  }
  // The registration itself goes without a client certificate.
  context.eventsLog().destroyShadowUploader();
  if (client != nullptr) {
    client->setVerb(registerPath);
    client->initCertData("", "");
  }

  cf::SoapAdapter adapter("m");
  buildRegisterBody(options, adapter);
  std::string reply;
  const long httpCode = sendToServer(client, REGISTER_FUNCTION, adapter, reply);

  std::string certificate;
  std::string passPhrase;
  const bool registered = readRegistrationReply(httpCode, reply, certificate, passPhrase) &&
                          adoptCertificate(options, client, certificate, passPhrase);
  if (registered) {
    context.logsUpload().setClientChanged(true);
  } else {
    QLOG_ERROR("Computer registration failed.");
  }

  std::string commandPath;
  if (!options.getOptionString(COMMAND_PATH_OPTION, commandPath, DEFAULT_COMMAND_PATH)) {
    QLOG_DEBUG("using the default command path");
  }
  if (client != nullptr) client->setVerb(commandPath);
  if (registered) context.eventsLog().createShadowUploader(client);
  return registered;
}

bool sendConnectedDevices(QvpContext& context) {
  std::string userName;
  InstanceIds().getUserName(context.options(), userName, false);

  cf::SoapAdapter adapter("m");
  TiXmlElement* connected = adapter.addElement(CONNECTED_FUNCTION, nullptr, nullptr);
  TiXmlElement* request = adapter.addElement("request", nullptr, connected);
  {
    DevicesList& devices = context.devicesList();
    std::lock_guard<RecursiveMutex> guard(devices.getLock());
    for (auto it = devices.begin(); it != devices.end(); ++it) {
      const QvpDevice& device = **it;
      if (!device.getConnected()) continue;
      char number[32];
      TiXmlElement* item = adapter.addElement("item", nullptr, request);
      addText(adapter, item, "User", userName);
      snprintf(number, sizeof(number), "%d", static_cast<int>(device.getDeviceType()));
      addText(adapter, item, "DeviceType", number);
      addText(adapter, item, "vid", deviceIdText(device.getVendorId(), device.getVendorName()));
      addText(adapter, item, "pid", deviceIdText(device.getProductId(), device.getProductName()));
      addText(adapter, item, "SerialNo", device.getSerialNumber());
      addText(adapter, item, "DeviceSize", "0");
      addText(adapter, item, "FriendlyName", device.getVendorName() + " " + device.getProductName());
    }
  }

  std::string reply;
  const long httpCode = sendToServer(context.serverClient(), CONNECTED_FUNCTION, adapter, reply);
  const bool parsed = adapter.parse(reply, "Reply to Connected");
  QLOG_INFO("send connected devices server replied code: %ld, parsing %s", httpCode, parsed ? "succeeded" : "Failed");
  if (!parsed) {
    QLOG_ERROR("Failed to parse reply XML");
    return false;
  }
  return true;
}

}  // namespace qvp
