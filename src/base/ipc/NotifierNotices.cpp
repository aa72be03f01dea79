#include "src/base/ipc/NotifierNotices.h"

#include "src/base/ipc/IpcServer.h"

namespace qvp {

NotifierNotices::NotifierNotices() : queue_(Sender()) {}

NotifierNotices::~NotifierNotices() = default;

void NotifierNotices::post(const std::string& text) { queue_.addEvent(text); }

void NotifierNotices::Sender::operator()(const std::string& text) const { sendNotifierRequest(text); }

}  // namespace qvp
