#pragma once
// The agent in conversation with a management server played by the test: a
// context initialised under a private root whose server client talks to an
// HTTPS peer on 127.0.0.1, and builders of the SOAP reply documents the server
// sends.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PlatformTestInterface.h"
#include "src/base/QvpContext.h"
#include "src/util/InstanceIds.h"
#include "support/HttpsPeer.h"
#include "support/PluggedDevices.h"
#include "support/SoapRequestReader.h"
#include "support/TempRoot.h"

namespace qvp_test {

const char SERVER_COMMAND[] = "ws/webservice.php";
const char SERVER_COMMAND_PATH[] = "/ws/webservice.php";
const char SOAP_CONTENT_TYPE[] = "application/soap+xml";

// <item><key>key</key><value>value</value></item>, texts taken as XML.
inline std::string textItem(const std::string& key, const std::string& value) {
  return "<item><key>" + key + "</key><value>" + value + "</value></item>";
}

// An array: one entry element per text.
inline std::string arrayItem(const std::string& key, const std::vector<std::string>& entries) {
  std::string value;
  for (const std::string& entry : entries) value += "<item>" + entry + "</item>";
  return textItem(key, value);
}

// A map: one keyed item per pair, in this order.
inline std::string mapItem(const std::string& key, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string value;
  for (const auto& pair : pairs) value += textItem(pair.first, pair.second);
  return textItem(key, value);
}

// The reply document of `function` whose return map holds `items`.
inline std::string soapReply(const std::string& function, const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:ns1=\"urn:qvp\">"
         "<SOAP-ENV:Body><ns1:" +
         function + "Response><return>" + items + "</return></ns1:" + function +
         "Response></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A reply of the management server carrying a SOAP document.
inline CannedReply soapAnswer(const std::string& body) {
  CannedReply reply;
  reply.contentType = SOAP_CONTENT_TYPE;
  reply.body = body;
  return reply;
}

// A private root with the log on, the kernel stand-in running, a known primary
// interface, an HTTPS peer, and the agent context initialised with the peer as
// its management server (its CA in "ws_cafile"). `extraSettings` ("key=value"
// lines) joins the settings file before the context reads it; `beforeStart`
// runs on the root before the context is made (stored files the start reads).
class ServerConversation {
 public:
  explicit ServerConversation(const std::string& extraSettings = "",
                              const std::function<void(TempRoot&)>& beforeStart = nullptr) {
    qvp_platform::setEthernetInterfaces({"02:fc:00:00:00:01"});
    qvp::detail::resetInstanceIdRefresh();
    if (!peer.started()) {
      ADD_FAILURE() << "the HTTPS peer did not start";
      return;
    }
    root.writeFile("/private/etc/qvp/options.ini", "ws_server=127.0.0.1\nws_port=" + std::to_string(peer.port()) +
                                                       "\nws_command=" + SERVER_COMMAND +
                                                       "\nws_cafile=" + peer.certificates().caFile + "\n" +
                                                       extraSettings);
    if (beforeStart) beforeStart(root);
    context.reset(new qvp::QvpContext);
    if (!context->initialize()) {
      ADD_FAILURE() << "the context did not initialise:\n" << root.logText();
      context.reset();
    }
  }
  ~ServerConversation() {
    context.reset();
    qvp_platform::useSystemEthernetInterfaces();
  }
  ServerConversation(const ServerConversation&) = delete;
  ServerConversation& operator=(const ServerConversation&) = delete;

  bool ready() const { return context != nullptr; }
  qvp::QvpContext& agent() { return *context; }

  // The server's next answers to every request.
  void answer(const std::string& body, int status = 200, const std::string& contentType = SOAP_CONTENT_TYPE) const {
    CannedReply reply;
    reply.status = status;
    reply.contentType = contentType;
    reply.body = body;
    peer.setReply(SERVER_COMMAND_PATH, reply);
  }
  // The connection is closed before any reply.
  void answerNothing() const {
    CannedReply reply;
    reply.delivery = CannedReply::Delivery::NO_REPLY;
    peer.setReply(SERVER_COMMAND_PATH, reply);
  }
  std::vector<RecordedRequest> requests() const { return peer.requests(); }

  bool logHas(const std::string& text) const { return root.logText().find(text) != std::string::npos; }

  TempRoot root;
  std::string logFile = root.enableLog();
  PluggedDevices plugged;
  HttpsPeer peer{root.path("/peer")};
  std::unique_ptr<qvp::QvpContext> context;
};

}  // namespace qvp_test
