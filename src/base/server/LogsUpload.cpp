#include "src/base/server/LogsUpload.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "src/base/events/EventTypes.h"
#include "src/base/events/EventsLog.h"
#include "src/base/QvpContext.h"
#include "src/base/server/QvpServerClient.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"

namespace qvp {

namespace {

const int DEFAULT_INTERVAL_MINUTES = 10;

unsigned millisecondsOf(uint32_t seconds) {
  return static_cast<unsigned>(std::min<uint64_t>(static_cast<uint64_t>(seconds) * 1000, UINT_MAX));
}

}  // namespace

LogsUpload::Wait LogsUpload::systemWait() {
  return [](TimedMutex& wake, unsigned milliseconds) { return wake.timedLock(milliseconds); };
}

LogsUpload::LogsUpload() {
  wake_.lock();
  decided_.lock();
}

LogsUpload::~LogsUpload() = default;

void LogsUpload::initialize(OptionsStore& options) {
  options_ = &options;
  refreshLogUploadInterval();
}

void LogsUpload::refreshLogUploadInterval() {
  if (options_ == nullptr) return;
  const int minutes = options_->getOptionInt("completelogupload", DEFAULT_INTERVAL_MINUTES);
  // A negative value would wrap to decades between passes: it counts as 0.
  intervalSeconds_ = minutes <= 0 ? 60 : static_cast<uint32_t>(minutes) * 60;
}

void LogsUpload::setUploadPermitted(bool permitted) {
  uploadPermitted_ = permitted;
  if (!decisionMade_.exchange(true)) decided_.unlock();
}

void LogsUpload::stop() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  QLOG_DEBUG("Stop logs upload requested");
  stopRequested_ = true;
  wake_.unlock();
  decided_.unlock();
}

int LogsUpload::run(QvpContext* context) {
  if (!decisionMade_ && !stopRequested_) {
    QLOG_DEBUG("Waiting for the server conversation to decide on uploads");
    if (!wait_(decided_, millisecondsOf(intervalSeconds_))) {
      QLOG_WARN("No upload decision from the server conversation within %d seconds", static_cast<int>(intervalSeconds_));
    }
  }
  while (!stopRequested_) {
    pass(*context);
    wait_(wake_, millisecondsOf(intervalSeconds_));
  }
  client_.reset();
  return 0;
}

void LogsUpload::pass(QvpContext& context) {
  QvpServerClient* contextClient = context.serverClient();
  if (!uploadPermitted_ || contextClient == nullptr || !contextClient->hasCertContext()) {
    QLOG_DEBUG("Waiting for %d seconds", static_cast<int>(intervalSeconds_));
    return;
  }
  // Lowered before the copy is made, so that a certificate changed meanwhile
  // raises it again for the next pass.
  const bool changed = clientChanged_.exchange(false);
  if (client_ == nullptr || changed) {
    client_.reset(new QvpServerClient(*contextClient));
    ++clientCopiesMade_;
  }
  context.eventsLog().uploadLog(client_.get(), EVENT_STATE_FAILED, stopRequested_);
}

}  // namespace qvp
