#pragma once
// What tests may set and see of the stand-ins that network DLP reaches: the
// system tools its setup tool runs (`pfctl`, `defaults`) and the look-up of the
// proxy's listeners. Product code never includes this.

#include <string>
#include <vector>

namespace qvp_platform {

// Walks of every process's descriptors by the listener look-up
// (tcp_loopback_listeners_of) since the process began.
unsigned long listeningPortDescriptorWalks();

// The packet filter as "/sbin/pfctl" below the current platform root (QVP_ROOT
// is set before the object is made) leaves it: the stand-in keeps each anchor's
// rules, every rules text loaded, and the references that keep the filter
// enabled (see platform/tools/pfctl).
class PacketFilterStandIn {
 public:
  // Installs the stand-in; installed() tells whether that worked.
  PacketFilterStandIn();
  bool installed() const { return installed_; }

  // The rules the anchor holds now; empty when it holds none.
  std::string anchorRules(const std::string& anchor) const;
  // Every rules text loaded into the anchor, in the order of the loads.
  std::vector<std::string> loads(const std::string& anchor) const;
  // The references that keep the filter enabled now.
  size_t references() const;
  // From now on every flush of an anchor is refused (status 1) while `refuse`
  // is true, as a `pfctl` that fails would.
  void refuseFlushes(bool refuse) const;

 private:
  bool installed_ = false;
};

// The preferences as "/usr/bin/defaults" below the current platform root leaves
// them: the stand-in keeps what is written (see platform/tools/defaults).
class PreferencesStandIn {
 public:
  PreferencesStandIn();
  bool installed() const { return installed_; }

  // What `defaults read DOMAIN KEY` prints, DOMAIN named as the agent names it
  // ("/Library/Preferences/org.mozilla.firefox"): a dictionary as "{", its entry
  // lines ("    Name = value;") and "}", each ending with a line feed, or a
  // value; empty when the key is not there.
  std::string read(const std::string& domain, const std::string& key) const;
  // From now on every write and delete in `domain` is refused (status 1) while
  // `refuse` is true; reads still answer.
  void refuseChanges(const std::string& domain, bool refuse) const;

 private:
  bool installed_ = false;
};

}  // namespace qvp_platform
