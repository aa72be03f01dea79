#pragma once

#include <cstdint>
#include <string>

namespace qvp {

class OptionsStore;

// The identity texts of the computer and its console user that the agent sends
// to the management server and writes in events, looked up through Network and
// cached in the settings store so that slow lookups run once: `computer_mac` and
// `computer_sid` saved with the settings (read afresh from the system once in
// each run), the computer name and the user's SID and domain in volatile keys.
// The MAC address is six lower-case hexadecimal pairs joined by '-'; a SID
// begins "S-". Callers make a fresh object where they need one.
class InstanceIds {
 public:
  // The MAC address of the primary Ethernet interface, asked of the system in
  // the first call of a run only. When the system cannot give it then, the
  // value stored by earlier runs (or none) serves from the next call on.
  void getComputerMac(OptionsStore& options, std::string& mac);
  // The computer's SID, or its MAC address when it has none.
  void getComputerSid(OptionsStore& options, std::string& sid);
  // The computer's name; with `withSid`, followed by '/' and the computer SID.
  void getComputerName(OptionsStore& options, std::string& name, bool withSid);
  // The computer's IP addresses, uncached (Network::getIpAddress).
  void getComputerIp(OptionsStore& options, std::string& primary, std::string& all);
  // The console user's login name, empty when nobody is logged in; with
  // `withSid`, followed by '/' and the user's SID. Refreshes the console ids.
  void getUserName(OptionsStore& options, std::string& name, bool withSid);
  // The console user's SID, or the MAC address, '-' and the user id when the
  // directory has none.
  void getUserSid(OptionsStore& options, std::string& sid);
  // The console user's SID as getUserSid last cached it, without asking the
  // directory (callers under a lock must not wait for an outside tool); empty
  // when nobody is logged in or it was never looked up.
  static std::string cachedConsoleUserSid(const OptionsStore& options);
  // The console user's Active Directory domain in `domain`, or "WORKGROUP" in
  // `workgroup`; the other one is empty.
  void getWorkgroupOrDomain(OptionsStore& options, std::string& workgroup, std::string& domain);

  // The console user's ids as last read; -1 before the first read.
  int32_t consoleUid() const { return consoleUid_; }
  int32_t consoleGid() const { return consoleGid_; }

 private:
  void readConsoleIds();

  int32_t consoleGid_ = -1;
  int32_t consoleUid_ = -1;
};

namespace detail {

// Makes the next getComputerMac and getComputerSid read the system again, as in a
// new run.
void resetInstanceIdRefresh();

}  // namespace detail

}  // namespace qvp
