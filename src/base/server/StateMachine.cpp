#include "src/base/server/StateMachine.h"

#include <mutex>

#include "src/base/ipc/IpcServer.h"
#include "src/base/server/PingServer.h"
#include "src/base/QvpContext.h"
#include "src/base/server/ReProvision.h"
#include "src/base/server/Registration.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"

namespace qvp {

namespace {

const int DEFAULT_REFRESH_INTERVAL_SECONDS = 300;
const int LONGEST_REFRESH_INTERVAL_SECONDS = 3600;
const int SHORTEST_REFRESH_INTERVAL_SECONDS = 15;
// Each failed registration lengthens the ping interval by a second, up to ten
// minutes, so that an unreachable server is asked less and less often.
const uint32_t REGISTRATION_BACK_OFF_STEP_MS = 1000;
const uint32_t LONGEST_BACKED_OFF_INTERVAL_MS = 599999;
const unsigned SILENT_WAIT_MS = 60000;
const unsigned PAUSE_MS = 5000;
const int EVENT_ROUNDS = 5;
const int SILENT_MODE = 1;
const int TRAY_NOT_SET = -1;
// Asked for with a Reprovision request when the notifier has (re)started.
const char FULL_REPROVISIONING_ACTIONS[] = "1|2|3|4|6|8|12";
const char NEW_RIGHTS_TEXT[] = "sie_get_rights:0";

int clampedRefreshIntervalSeconds(int seconds) {
  if (seconds >= LONGEST_REFRESH_INTERVAL_SECONDS || seconds < 0) return LONGEST_REFRESH_INTERVAL_SECONDS;
  if (seconds < SHORTEST_REFRESH_INTERVAL_SECONDS) return SHORTEST_REFRESH_INTERVAL_SECONDS;
  return seconds;
}

}  // namespace

StateMachine::Clock StateMachine::systemClock() {
  Clock clock;
  clock.now = [] { return time(nullptr); };
  clock.wait = [](TimedMutex& wake, unsigned milliseconds) { return wake.timedLock(milliseconds); };
  return clock;
}

StateMachine::StateMachine() {
  // Taken once here, so that the thread's timed waits block until unlock() wakes them.
  wake_.lock();
}

bool StateMachine::initialize(OptionsStore& options) {
  options_ = &options;
  refreshParameters(nullptr);
  return true;
}

void StateMachine::refreshParameters(QvpContext* context) {
  if (options_ == nullptr) return;
  const int seconds = clampedRefreshIntervalSeconds(
      options_->getOptionInt("refreshinterval", DEFAULT_REFRESH_INTERVAL_SECONDS));
  refreshIntervalMs_ = static_cast<uint32_t>(seconds) * 1000;

  const bool silent = options_->getOptionInt("mode.special", 0) == SILENT_MODE;
  // Silent mode changes what the device rules allow.
  if (context != nullptr && silent != silentMode_) {
    context->rightsList().deployRights(RightsList::DEPLOY_DATABASE_CLEARED);
  }

  sendNotifierRequest("language:" + std::to_string(options_->getOptionInt("language", 0)));
  silentMode_ = silent;

  const int tray = options_->getOptionInt("mode.tray", TRAY_NOT_SET);
  if (tray != TRAY_NOT_SET) sendNotifierRequest(tray != 0 ? "sie_show_notifier:1" : "sie_show_notifier:0");
}

void StateMachine::setEvents(int count, WakeReason reasons) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  pendingEvents_ += count;
  if (reasons == 0 && count < 0) return;
  wakeFlags_ |= static_cast<uint8_t>(reasons);
  ++wakeRequests_;
  wake_.unlock();
}

void StateMachine::stop() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  QLOG_DEBUG("Stop state machine requested");
  stopRequested_ = true;
  wake_.unlock();
}

int StateMachine::pendingEvents() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return pendingEvents_;
}

StateMachine::WakeReason StateMachine::wakeFlags() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return wakeFlags_;
}

unsigned long StateMachine::wakeRequests() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return wakeRequests_;
}

bool StateMachine::testWakeReason(WakeReason reason, bool clear) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  const bool set = (wakeFlags_ & reason) != 0;
  if (clear) wakeFlags_ = static_cast<uint8_t>(wakeFlags_ & ~reason);
  return set;
}

bool StateMachine::reprovision(QvpContext& context) {
  const bool done = qvpReProvision(actions_, context, nullptr);
  if (done) {
    actions_.clear();
    sendNotifierRequest(NEW_RIGHTS_TEXT);
  } else {
    QLOG_ERROR("Reprovision failed.");
  }
  return done;
}

int StateMachine::run(QvpContext* context) {
  if (context == nullptr) return 0;
  if (options_ == nullptr) options_ = &context->options();
  while (!stopRequested_) {
    context->logsUpload().setUploadPermitted(true);
    step(*context);
  }
  return 0;
}

void StateMachine::step(QvpContext& context) {
  switch (state_) {
    case START:
      state_ = CHECK;
      break;
    case CHECK:
      check(context);
      break;
    case REGISTER:
      registerComputer(context);
      break;
    case GET_PING:
      getPing(context);
      break;
    case REPROVISION:
      reprovision(context);
      state_ = REFRESH;
      break;
    case WAIT:
      waitForInterval();
      break;
    case REFRESH:
      refresh(context);
      break;
    case SILENT_WAIT:
      clock_.wait(wake_, SILENT_WAIT_MS);
      state_ = SILENT_PING;
      break;
    case SILENT_PING: {
      int mode = 0;
      qvpSilentPingServer(context, mode);
      state_ = REFRESH;
      break;
    }
    case PAUSE:
      clock_.wait(wake_, PAUSE_MS);
      state_ = CHECK;
      break;
    default:
      QLOG_ERROR("Invalid state %08X", static_cast<unsigned>(state_.load()));
      state_ = START;
      break;
  }
}

void StateMachine::check(QvpContext& context) {
  QvpServerClient* client = context.serverClient();
  const bool certificateProblem = client != nullptr && client->hasCertProblem();
  if (certificateProblem) QLOG_ERROR("Certificate problem occurred!");
  if (certificateProblem || !options_->certificateExists()) {
    context.logsUpload().setUploadPermitted(false);
    state_ = REGISTER;
    return;
  }
  int pending;
  {
    std::lock_guard<RecursiveMutex> guard(lock_);
    pending = pendingEvents_;
  }
  const time_t now = clock_.now();
  // Pending events are uploaded without a ping while the interval lasts; with
  // nothing pending, any wake-up leads to a ping.
  if (pending != 0 && now < lastPingTime_ + static_cast<time_t>(refreshIntervalMs_ / 1000)) {
    enterWithEventRounds(WAIT, context);
    return;
  }
  lastPingTime_ = now;
  enterWithEventRounds(GET_PING, context);
}

void StateMachine::registerComputer(QvpContext& context) {
  // Nothing is uploaded while the client has no certificate.
  context.logsUpload().setUploadPermitted(false);
  options_->removeCertificate();
  if (!qvpRegisterComputer(context)) {
    context.logsUpload().setUploadPermitted(false);
    if (refreshIntervalMs_ <= LONGEST_BACKED_OFF_INTERVAL_MS) refreshIntervalMs_ += REGISTRATION_BACK_OFF_STEP_MS;
    showTrayIcon(true);
    enterWithEventRounds(WAIT, context);
    return;
  }
  sendConnectedDevices(context);
  pauseUnlessFullReprovisioning();
}

void StateMachine::getPing(QvpContext& context) {
  if (testWakeReason(WAKE_SEND_CONNECTED_DEVICES, true)) {
    QLOG_INFO("Should send connected devices");
    sendConnectedDevices(context);
  }
  bool changed = false;
  // The ping's own outcome shows in `actions_` and `changed`.
  qvpPingServer(actions_, context, changed);
  if (testWakeReason(WAKE_FULL_REPROVISIONING, true)) {
    QLOG_INFO("Force re-provision is set !");
    actions_ = FULL_REPROVISIONING_ACTIONS;
  }
  if (!actions_.empty()) {
    state_ = qvpPingActionIsSet(actions_, QVP_ACTION_REGISTER_AGAIN) ? REGISTER : REPROVISION;
    return;
  }
  if (changed) {
    state_ = REFRESH;
    return;
  }
  enterWithEventRounds(WAIT, context);
}

void StateMachine::waitForInterval() {
  if (!clock_.wait(wake_, refreshIntervalMs_)) {
    state_ = CHECK;
    return;
  }
  pauseUnlessFullReprovisioning();
}

void StateMachine::pauseUnlessFullReprovisioning() {
  if (testWakeReason(WAKE_FULL_REPROVISIONING, false)) {
    QLOG_INFO("wake reason it set, overriding current state with: GET_PING");
    state_ = GET_PING;
    return;
  }
  // Events that arrive together are uploaded together.
  state_ = PAUSE;
}

void StateMachine::refresh(QvpContext& context) {
  refreshParameters(&context);
  context.logsUpload().refreshLogUploadInterval();
  if (silentMode_) {
    state_ = SILENT_WAIT;
    return;
  }
  enterWithEventRounds(WAIT, context);
}

void StateMachine::enterWithEventRounds(State next, QvpContext& context) {
  state_ = next;
  runEventRounds(context);
}

void StateMachine::runEventRounds(QvpContext& context) {
  for (int round = 0; round < EVENT_ROUNDS && !stopRequested_; ++round) {
    int count;
    {
      std::lock_guard<RecursiveMutex> guard(lock_);
      count = pendingEvents_;
    }
    if (count <= 0) return;
    QLOG_DEBUG("Events count is %d", count);
    // The events log leaves in `count` the number of pending events it dealt with.
    context.eventsLog().processEvents(context.serverClient(), count);
    std::lock_guard<RecursiveMutex> guard(lock_);
    pendingEvents_ -= count;
    // Nothing was dealt with: the coming wait ends at once, so that they are tried again.
    if (count <= 0) wake_.unlock();
  }
}

}  // namespace qvp
