#include "src/dlp/cap/NotifierSender.h"

#include <atomic>

#include "src/util/Logger.h"

namespace cf {

namespace {
std::atomic<NotifierSender> installedSender{nullptr};
}  // namespace

void setNotifierSender(NotifierSender sender) { installedSender = sender; }

bool sendNotice(const std::string& text) {
  const NotifierSender sender = installedSender;
  if (sender == nullptr) {
    QLOG_DEBUG("No notifier sender is installed, notice dropped: %s", text.c_str());
    return false;
  }
  return sender(text);
}

}  // namespace cf
