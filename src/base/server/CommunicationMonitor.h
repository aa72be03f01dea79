#pragma once

#include <string>

namespace qvp {

// What the server client asks of the owner of its conversations.
struct ComCommandCallbacks {
  enum Command { READ_PROXY_SETTINGS = 0, SAVE_PROXY_SETTINGS = 1 };
  int command = READ_PROXY_SETTINGS;
  std::string data;
};

// The owner of the server client's conversations: told of each finished
// conversation and asked for, or told of, the saved proxy settings.
class CommunicationMonitor {
 public:
  virtual ~CommunicationMonitor() = default;
  virtual void onConversation(int curlCode, int httpCode) = 0;
  virtual void communicationHelperCommand(ComCommandCallbacks& callbacks) = 0;
};

}  // namespace qvp
