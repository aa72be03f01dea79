#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "src/base/RightItem.h"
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
class RightsList : NonCopyable {
 public:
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

  // Keeps the collaborators, loads the rules and the offline-password store (which
  // is saved back when it dropped passwords while loading). The result of load().
  bool initialize(DbConnection* db, QvpKextClient* kextClient, OptionsStore* options, DevicesList* devices,
                  EventsLog* eventsLog, TransferQuota* quota, cf::ScannerConfig* scannerConfig);
  // Rebuilds the rules from the database; false only when it cannot be queried.
  bool load();
  // Replaces the rules with `rules` (whose serial ranges are normalised in place) and
  // stores them when `saveRules`. False when storing failed; the rules in memory are
  // replaced all the same.
  bool setRights(std::vector<RightItem>& rules, bool saveRules);
  // Rewrites `device_rights` with `rules` in one transaction. Every rule is tried;
  // false when the deletion or any rule failed.
  bool save(const RightItems& rules);

  // The rights text for the kernel extension in `mode`, one rights line per rule
  // and "\n" between lines. False when a rule had to be left out because its line
  // would have been malformed.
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

 private:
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
  void insertRule(const RightItem& rule);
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
  int outsideNetworkRules_ = 0;
  int timedRules_ = 0;
  int dataTransferRules_ = 0;
};

// The rights text that gives `right` to every storage class of the kernel
// extension, one line per class.
std::string getHomogenousRigthsListForStorageDevices(DeviceRight right);

}  // namespace qvp
