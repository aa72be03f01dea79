#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "src/base/rights/RightItem.h"
#include "src/util/BsdName.h"
#include "src/util/EventQueue.h"
#include "src/util/Mutex.h"
#include "src/util/NonCopyable.h"
#include "src/util/trusted_devices/DeviceRights.h"
#include "src/util/trusted_devices/DeviceTypes.h"

namespace cf {
class ScannerConfig;
}

namespace qvp {

class DbConnection;
class DevicesList;
class EventsLog;
class OfflineTempPassword;
class OptionsStore;
class QvpDevice;
class QvpKextClient;
class TransferQuota;

// The device-rights policy: the server's rules, kept in memory and in the table
// `device_rights`, and the decision of any device's right from them, the operating
// mode, the computer's state (outside the network, outside working hours, transfers
// blocked) and offline temporary passwords. Also builds the rights text for the
// storage-filter kernel extension.
//
// Rules bound to a user apply only while that user owns the console; the console
// user is known by the SID that the host-identity helpers cache in the volatile
// setting "user_sid.<uid>". While it is not known, no user-bound rule applies.
//
// Called from many threads; every access to the rules, their counts and the
// password store is under the policy's recursive lock. Lock order: the device
// registry's lock before this one; this one never takes the registry's.
//
// Deploying the rights recomputes every registered device's right and queues one
// job for the deploy worker, which unmounts the volumes to re-evaluate, pushes the
// rights text to the storage-filter kernel extension and remounts a device's
// volumes for the encrypted-USB application. Jobs run one at a time, in order.
class RightsList : NonCopyable {
 public:
  // Why the rights are deployed.
  enum RightsDeployReason : int {
    DEPLOY_DATABASE_CLEARED = 0,  // also: the server changed `mode.special`
    DEPLOY_STARTUP = 1,
    DEPLOY_CONSOLE_USER_CHANGED = 2,
    DEPLOY_APPLE_DEVICE_SEEN = 3,
    DEPLOY_TRANSFER_LIMITS = 5,
    DEPLOY_NEW_RIGHTS = 6,
    DEPLOY_OFFLINE_PASSWORD_ADDED = 7,
    DEPLOY_OFFLINE_PASSWORD_EXPIRED = 8,
    DEPLOY_OUTSIDE_NETWORK_CHANGED = 9,
    DEPLOY_OUTSIDE_HOURS_CHANGED = 10,
    DEPLOY_UNUSED_11 = 11,  // handled like 12
    DEPLOY_NEW_CONTENT_POLICIES = 12,
  };

  // One deploy job.
  struct DispEvent {
    std::vector<BsdName> bsdNames;  // volumes to unmount before the push
    std::string rightsText;         // empty: push nothing, unless pushRights
    // A full deployment pushes its text even when empty: with no rule left the
    // kernel must drop the old table, or a deleted deny rule would stay in force.
    bool pushRights = false;
    const QvpDevice* device = nullptr;  // remounted, and the application started for it
  };

  // Carries out the jobs on the deploy worker.
  class DispEventProcessor {
   public:
    explicit DispEventProcessor(RightsList* rightsList = nullptr) : rightsList_(rightsList) {}
    void operator()(const DispEvent& job) const;

   private:
    RightsList* rightsList_;
  };

  // Jobs waiting beyond this many are dropped: the next deployment carries the
  // whole rights text again.
  static constexpr size_t DEPLOY_QUEUE_BOUND = 300;

  // What the rights text says.
  enum ClientBlockMode : int {
    // Every storage class of the kernel extension denied (the fixed table).
    CLIENT_BLOCK_STORAGE = 0,
    // Every storage class of the kernel extension allowed.
    CLIENT_ALLOW_ALL = 1,
    // By the rules.
    CLIENT_BY_RULES = 2,
  };

  struct RightItemLess {
    bool operator()(const RightItem& left, const RightItem& right) const { return left < right; }
  };
  using RightItems = std::set<RightItem, RightItemLess>;

  RightsList();
  ~RightsList();

  // Finishes the deploy job in progress and discards the waiting ones; later jobs
  // are dropped. The owner calls it before the devices and events that jobs use
  // are destroyed.
  void stopDeployQueue();

  // Keeps the collaborators, loads the rules and the offline-password store (which
  // is saved back when it dropped passwords while loading). The result of load().
  bool initialize(DbConnection* db, QvpKextClient* kextClient, OptionsStore* options, DevicesList* devices,
                  EventsLog* eventsLog, TransferQuota* quota, cf::ScannerConfig* scannerConfig);
  // Rules with a tab or line break in a text field (RightItem::fieldWithBreak) are
  // refused where they come in, by load() and setRights(), and logged at ERROR,
  // so the daemon and the kernel extension decide from the same rules: load()
  // leaves such a row out and gives false.
  //
  // Rebuilds the rules from the database; false when it cannot be queried or a
  // row was refused. A table that cannot be read keeps the rules in force; when
  // none are (at start-up), the rights hash that the ping reports is forgotten,
  // so that the server sends the rules again, and the administrator is told
  // once until rules are in force.
  bool load();
  // When the stored rules could not be read and no rules are in force yet,
  // reads them again and, once they are in force, deploys them as the start-up
  // would have. True when this call put them in force.
  bool readUnreadRulesAgain();
  // Replaces the rules with `rules` (whose serial ranges are normalised in place) and
  // stores them when `saveRules`. False when a rule was refused: nothing is put in
  // force or stored, as the list without it would let through what it denies.
  // Also false when storing failed; the rules are then in force all the same.
  bool setRights(std::vector<RightItem>& rules, bool saveRules);
  // Rewrites `device_rights` with `rules` in one transaction. Every rule is tried;
  // false when the deletion or any rule failed.
  bool save(const RightItems& rules);

  // The rights text for the kernel extension in `mode`, one rights line per rule
  // and "\n" between lines. False when a rule had to be left out because its line
  // would have been malformed (only a user-set rule can be: the others were
  // refused as they came in).
  bool toStringForKext(std::string& out, ClientBlockMode mode) const;
  // The rights-text mode that the operating mode asks for.
  ClientBlockMode getClientBlockMode() const;

  // The right of a device now; 1 when no rule matches.
  DeviceRight rightForDevice(DeviceType type, unsigned vendorId, unsigned productId, const char* serial) const;
  // The content-policy id of the first rule for exactly this device; 0 for none.
  unsigned policyIdForDevice(DeviceType type, unsigned vendorId, unsigned productId, const char* serial) const;

  // Numbers of rules of the kinds "1", "4" and "5".
  int outsideNetworkRuleCount() const;
  int timedRuleCount() const;
  int dataTransferRuleCount() const;

  // Recomputes every registered device's right (under the registry's lock); the
  // records whose right changed while connected.
  std::vector<QvpDevice*> preDeployRights() const;
  // The full deployment; queues one job.
  void deployRights(RightsDeployReason reason);
  // Lets the encrypted-USB application run on a device of right 600 (a user-set
  // rule of right 102); queues one job that remounts the device either way.
  void ensureTovmiraRun(const QvpDevice* device);
  // Drops the device's user-set rule; the kernel keeps its text until the next
  // deployment.
  void removeUserSetRights(const QvpDevice* device);
  // Number of user-set rules.
  size_t userSetRuleCount() const;

  // Adds an offline temporary password that the user typed, with the reason they
  // gave, for the device of `deviceCode` (null when the user named no device).
  // True when the code was accepted and stored.
  bool addOfflineTempPassword(const std::string& password, const std::string& justification,
                              const char* deviceCode);

  // Reloads the offline-password store from the database when it holds active
  // passwords; true when it did.
  bool loadOfflineTempPwds() const;
  // True when the offline-password store holds codes.
  bool hasOfflinePasswords() const;
  // Periodic bookkeeping of the held passwords: suspends or resumes content
  // protection and redeploys the rights when device passwords expired.
  void callPeriodicProcForOTP();
  // The time the offline-password store judges windows by; replaceable so that
  // tests choose it. Takes effect on the store made by initialize().
  void setOfflinePasswordClock(const std::function<time_t()>& clock);

  // The pause between remounting a device and starting the application on it.
  void setApplicationStartDelay(std::chrono::milliseconds delay) { applicationStartDelay_ = delay; }

 private:
  // The flag word of the file-authorization extension.
  uint32_t kauthFlags() const;
  RightItem userSetRuleFor(const QvpDevice& device, DeviceRight right) const;
  // Which rules take part in a decision, by the computer's state.
  struct RightItemFilter {
    bool outsideNetwork = false;
    bool outsideHours = false;
    bool dataTransfers = false;
    // With dataTransfers: classes whose rules other than kind "5" stay out.
    std::vector<DeviceType> deviceTypes;

    bool passes(const RightItem& rule) const;
  };

  RightItemFilter currentFilter() const;
  // The console user's SID, empty while nobody is logged in or it is not known.
  std::string consoleUserSid() const;
  int optionInt(const char* key, int defaultValue) const;
  bool isVolatileOptionSet(const char* key) const;
  // Adds `rule` to `rules`, in place of an equal one.
  static void insertRule(RightItems& rules, const RightItem& rule);
  // Puts `rules` in force whole, in place of the rules before; called under lock_.
  void installRules(RightItems rules);
  // Tells the administrator (a type-35 event) that the stored rules could not be
  // read; with no rules in force, also forgets the rights hash. Called under lock_.
  void reportUnreadRights();
  // The table of the rules was made anew at this start: a rights hash kept
  // from before names rules the agent no longer holds, and is forgotten.
  void reportLostRights();
  void recountKinds();

  RightItems rules_;
  RightItems userSetRules_;
  mutable RecursiveMutex lock_;
  DbConnection* db_ = nullptr;
  QvpKextClient* kextClient_ = nullptr;
  OptionsStore* options_ = nullptr;
  std::unique_ptr<OfflineTempPassword> otp_;
  DevicesList* devices_ = nullptr;
  EventsLog* eventsLog_ = nullptr;
  TransferQuota* quota_ = nullptr;
  cf::ScannerConfig* scannerConfig_ = nullptr;
  // Rules read whole from the table or sent by the server are in force.
  bool rulesInForce_ = false;
  // The administrator was told that no rules are in force since the start.
  bool unreadReported_ = false;
  int outsideNetworkRules_ = 0;
  int timedRules_ = 0;
  int dataTransferRules_ = 0;
  std::chrono::milliseconds applicationStartDelay_{1000};
  void queueDeployJob(const DispEvent& job);
  // Last member: its worker starts with the list and is stopped and joined first.
  std::unique_ptr<EventQueue<DispEvent, DispEventProcessor, DEPLOY_QUEUE_BOUND>> deployQueue_;
};

// The rights text that gives `right` to every storage class of the kernel
// extension, one line per class.
std::string getHomogenousRigthsListForStorageDevices(DeviceRight right);

}  // namespace qvp
