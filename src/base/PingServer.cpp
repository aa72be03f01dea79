#include "src/base/PingServer.h"

#include <cstdlib>

#include "src/util/StringExplode.h"

namespace qvp {

bool qvpPingServer(std::string& actions, QvpContext& context, bool& changed) {
  (void)context;
  (void)changed;
  actions.clear();
  return false;
}

void showTrayIcon(bool on) { (void)on; }

bool qvpPingActionIsSet(const std::string& actions, QvpServerActions action) {
  (void)actions;
  (void)action;
  return false;
}

bool qvpSilentPingServer(QvpContext& context, int& mode) {
  (void)context;
  mode = 0;
  return false;
}

namespace detail {
void resetTrayIconStateForTesting() {}
}  // namespace detail

}  // namespace qvp
