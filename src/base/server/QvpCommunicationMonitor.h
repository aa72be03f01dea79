#pragma once

#include "src/base/server/CommunicationMonitor.h"

namespace qvp {

class QvpContext;

// The agent's conversation owner: keeps the proxy settings that worked in the
// setting "proxy_info".
class QvpCommunicationMonitor : public CommunicationMonitor {
 public:
  explicit QvpCommunicationMonitor(QvpContext& context) : context_(context) {}
  void onConversation(int curlCode, int httpCode) override {
    (void)curlCode;
    (void)httpCode;
  }
  // Reads "proxy_info" into the data, or stores the data there (committed with
  // the next save of the settings); other commands do nothing.
  void communicationHelperCommand(ComCommandCallbacks& callbacks) override;

 private:
  QvpContext& context_;
};

}  // namespace qvp
