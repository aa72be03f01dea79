#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/BluetoothController.h"
#include "app/DeviceCheckSchedule.h"
#include "src/util/NonCopyable.h"

namespace qvp {

class EventsLog;
class OptionsStore;
class QvpContext;
class RightsList;

// The enforcement that no device event triggers, run in passes on the
// device-checker thread: it follows the console user, keeps Bluetooth, Wi-Fi and
// USB modems as the rights allow, switches interfaces off while a transfer limit
// is reached, watches network shares, runs the offline-password timer, hands
// allowed mount points to the file-authorization extension, keeps the
// recovered-files folder within its quota, reports missing installation files
// and a missing full-disk-access grant, switches the outside-hours and
// outside-network modes, restarts the notifier, enforces transfer limits, prunes
// the events log and reports printers and the internal Bluetooth controller.
//
// Between passes the thread waits for the polling interval, waking early for a
// stop or a network event; a link that comes up is acted on at once. The checker
// holds no transaction on the main database connection: each write of a duty is
// committed as it is made, and so is what other threads write through that
// connection meanwhile, so a crash never takes an acknowledged row along.
//
// Only the checker's thread touches its state, except shouldStop_ (set by
// stop()) and policyChanged_ (set by re-provisioning).
class DeviceStatusChecker : NonCopyable {
 public:
  // What one wait ended with.
  enum WaitResult : unsigned {
    WAIT_NOTHING = 0,      // an uninteresting kernel event, a failed receive
    WAIT_STOP = 1,         // a byte on the stop pipe
    WAIT_TIMEOUT = 2,      // the interval passed: run a pass
    WAIT_INTERRUPTED = 3,  // a signal interrupted the wait
    WAIT_LINK_UP = 4,      // a link came up and an address is configured
    WAIT_LINK_OFF = 5,     // a link was turned off
    WAIT_DETACHED = 6,     // an interface was detached
  };

  // The wait object: the kernel-event socket for network events and the pipe
  // that stop() writes to.
  class SystemEventsSourceBlock : NonCopyable {
   public:
    // Opens the socket and the pipe; without either the waits are plain sleeps.
    SystemEventsSourceBlock();
    ~SystemEventsSourceBlock();

    // Waits up to `milliseconds` for a stop byte or a network event. A failed
    // select is logged, the interval slept and a time-out reported, so that
    // only a stop ends the checker.
    unsigned waitEvent(unsigned milliseconds);
    // Wakes a waitEvent at once; false when the byte could not be written.
    bool signalStop();

    // The kernel-event socket for network events, filtered to the network
    // class; -1 when it cannot be made.
    static int createNetworkEventsSourceSocket();

    // How a wait without a socket, and the pause after a failed select, sleep;
    // replaceable so that tests do not sleep.
    void setSleep(const std::function<void(unsigned milliseconds)>& sleep) { sleep_ = sleep; }
    bool hasSocket() const { return eventSocket_ >= 0; }

   private:
    int eventSocket_ = -1;
    int stopPipe_[2] = {-1, -1};
    int maxFd_ = -1;
    bool linkTurnedOn_ = false;
    std::function<void(unsigned milliseconds)> sleep_;
  };

  DeviceStatusChecker();
  ~DeviceStatusChecker();

  // What the checker's thread keeps from pass to pass.
  struct ThreadState {
    bool isRoot = false;
    unsigned lastUserId = 0;
    bool integrityEventSent = false;
    BluetoothController bluetooth;
    DeviceCheckSchedule schedule;
  };

  // The thread body; returns 0 when the loop has ended.
  int doCheck(QvpContext* context);
  // The duties of one pass, in their order; doCheck runs it at every time-out.
  void runPass(QvpContext& context, const DeviceCheckSchedule::Pass& pass, ThreadState& state);
  // Asks doCheck to end; it notices at once unless it waits without a socket.
  void stop();

  // Duty 1: on a new console user, records event 23, redeploys the rights and
  // has the connected devices sent. The console user id.
  unsigned detectUserLogin(QvpContext& context, unsigned& lastUserId);
  // Switches Wi-Fi and USB modems off as their rights ask; never switches on.
  void checkWirelessInterfaces(RightsList& rights);
  // Duty 3: interfaces off while transfers are blocked, on again afterwards.
  void checkNetworkConnections(OptionsStore& options);
  // Duty 4: share mount points to the file-authorization extension.
  void performNetworkShareActions(QvpContext& context);
  // Duty 7: creates the recovered-files folder or applies its quota.
  void checkRecoveryFolders(OptionsStore& options);
  // Duty 8: true when it recorded an event for a missing installation file.
  bool integrityCheck(EventsLog& eventsLog);
  // Duty 9: the outside-hours mode, then the outside-network mode.
  void checkOutsideHoursPolicies(QvpContext* context);
  void outsideNetworkStatusCheck(QvpContext* context);
  // Duty 11: blocks or frees transfers by the transfer quota.
  void checkTransfersPolicies(QvpContext* context);

  // New rights were installed: the next integrity group re-checks the wireless
  // adapters.
  void setPolicyChanged() { policyChanged_ = true; }
  bool policyChanged() const { return policyChanged_; }

  // The local time the outside-hours check judges by (seconds since the epoch,
  // read as local time through TZ); replaceable so that tests choose it.
  void setClock(const std::function<time_t()>& clock) { clock_ = clock; }
  // How waits without a socket sleep; see SystemEventsSourceBlock::setSleep.
  SystemEventsSourceBlock& eventsSource() { return *eventsSource_; }
  // Interfaces switched off for a transfer limit in this process.
  const std::vector<std::string>& disabledInterfaces() const { return disabledInterfaces_; }
  bool outsideNetworkMode() const { return outsideNetworkMode_; }

 private:
  // Duty 8 without the integrity check: the full-disk-access report and the
  // reaction to a policy change.
  void reportFullDiskAccess(QvpContext& context);
  // Duty 13: printer lines to the device registry.
  void reportPrinters(QvpContext& context);
  // Duty 14: the internal Bluetooth controller to the device registry.
  void reportInternalBluetooth(QvpContext& context, BluetoothController& bluetooth);
  // Duty 15: each Wi-Fi interface to the device registry as a connected device.
  void reportWifiInterfaces(QvpContext& context);
  // Exit steps: Bluetooth back on, counters stored, interfaces back on.
  void exitSteps(QvpContext& context, ThreadState& state);
  // Redeploys the rights for `reason` and reloads the content policies.
  void redeploy(QvpContext& context, int reason);
  // Adds `name` to `disabledInterfaces_` unless it is there; true when added.
  bool rememberDisabledInterface(const std::string& name);

  std::unique_ptr<SystemEventsSourceBlock> eventsSource_;
  std::atomic<bool> shouldStop_{false};
  bool outsideNetworkMode_ = false;
  std::atomic<bool> policyChanged_{false};
  std::vector<std::string> disabledInterfaces_;
  std::function<time_t()> clock_;
};

}  // namespace qvp
