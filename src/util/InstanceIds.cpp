#include "src/util/InstanceIds.h"

#include <atomic>
#include <cstdio>

#include "src/util/ConsoleUser.h"
#include "src/util/Network.h"
#include "src/util/OptionsStore.h"

namespace qvp {

namespace {

const char COMPUTER_MAC_OPTION[] = "computer_mac";
const char COMPUTER_SID_OPTION[] = "computer_sid";
// Volatile keys; OptionsStore adds the volatile marker.
const char COMPUTER_NAME_KEY[] = "computer_name";
const char USER_SID_KEY_FORMAT[] = "user_sid.%u";
const char GROUP_DOMAIN_KEY_FORMAT[] = "group_domain.%u";
const char LOCALHOST[] = "localhost";
const char WORKGROUP[] = "WORKGROUP";

// Whether this run has read the hardware address and the computer SID from the
// system yet; until then the stored values are from an earlier run.
std::atomic<bool> g_macRefreshed{false};
std::atomic<bool> g_computerSidRefreshed{false};

std::string idKey(const char* format, int32_t id) {
  char key[32];
  snprintf(key, sizeof(key), format, static_cast<unsigned>(id));
  return key;
}

}  // namespace

namespace detail {

void resetInstanceIdRefresh() {
  g_macRefreshed = false;
  g_computerSidRefreshed = false;
}

}  // namespace detail

void InstanceIds::getComputerMac(OptionsStore& options, std::string& mac) {
  mac.clear();
  // The hardware is asked once a run: without an interface that answer takes
  // up to 50 s, and an empty one stays empty.
  if (g_macRefreshed.exchange(true)) {
    options.getOptionString(COMPUTER_MAC_OPTION, mac, "");
    return;
  }
  if (Network::getMacAddress(mac) && !mac.empty()) options.setOptionString(COMPUTER_MAC_OPTION, mac.c_str(), false);
}

void InstanceIds::getComputerSid(OptionsStore& options, std::string& sid) {
  sid.clear();
  if (g_computerSidRefreshed.exchange(true)) options.getOptionString(COMPUTER_SID_OPTION, sid, "");
  if (!sid.empty()) return;
  std::string name;
  getComputerName(options, name, false);
  Network::getObjectSid(name.c_str(), 0, sid);
  if (sid.empty()) getComputerMac(options, sid);
  if (!sid.empty()) options.setOptionString(COMPUTER_SID_OPTION, sid.c_str(), false);
}

void InstanceIds::getComputerName(OptionsStore& options, std::string& name, bool withSid) {
  options.getVolatileOption(COMPUTER_NAME_KEY, name, "");
  if (name.empty() || name == LOCALHOST) {
    Network::getComputerName(name);
    if (!name.empty()) options.setVolatileOption(COMPUTER_NAME_KEY, name.c_str());
  }
  if (!withSid || name.empty()) return;
  std::string sid;
  getComputerSid(options, sid);
  if (!sid.empty()) name += "/" + sid;
}

void InstanceIds::getComputerIp(OptionsStore&, std::string& primary, std::string& all) {
  Network::getIpAddress(primary, all);
}

void InstanceIds::readConsoleIds() {
  unsigned uid = 0;
  unsigned gid = 0;
  getConsoleUserName(nullptr, &uid, &gid);
  consoleUid_ = static_cast<int32_t>(uid);
  consoleGid_ = static_cast<int32_t>(gid);
}

void InstanceIds::getUserName(OptionsStore& options, std::string& name, bool withSid) {
  unsigned uid = 0;
  unsigned gid = 0;
  getConsoleUserName(&name, &uid, &gid);
  consoleUid_ = static_cast<int32_t>(uid);
  consoleGid_ = static_cast<int32_t>(gid);
  if (!withSid || name.empty()) return;
  std::string sid;
  getUserSid(options, sid);
  if (!sid.empty()) name += "/" + sid;
}

void InstanceIds::getUserSid(OptionsStore& options, std::string& sid) {
  if (consoleUid_ == -1) readConsoleIds();
  const std::string key = idKey(USER_SID_KEY_FORMAT, consoleUid_);
  options.getVolatileOption(key.c_str(), sid, "");
  if (!sid.empty()) return;
  const unsigned uid = static_cast<unsigned>(consoleUid_);
  if (!Network::getObjectSid(nullptr, uid, sid)) {
    std::string mac;
    getComputerMac(options, mac);
    sid = mac + "-" + std::to_string(uid);
  }
  options.setVolatileOption(key.c_str(), sid.c_str());
}

std::string InstanceIds::cachedConsoleUserSid(const OptionsStore& options) {
  unsigned uid = 0;
  if (!getConsoleUserName(nullptr, &uid, nullptr)) return std::string();
  std::string sid;
  options.getVolatileOption(idKey(USER_SID_KEY_FORMAT, static_cast<int32_t>(uid)).c_str(), sid, "");
  return sid;
}

void InstanceIds::getWorkgroupOrDomain(OptionsStore& options, std::string& workgroup, std::string& domain) {
  if (consoleGid_ == -1) readConsoleIds();
  workgroup.clear();
  domain.clear();
  const std::string key = idKey(GROUP_DOMAIN_KEY_FORMAT, consoleGid_);
  options.getVolatileOption(key.c_str(), domain, "");
  if (domain == WORKGROUP) {
    workgroup.swap(domain);
    return;
  }
  if (!domain.empty()) return;
  Network::getWorkgroupOrDomain(workgroup, domain, static_cast<gid_t>(consoleGid_));
  options.setVolatileOption(key.c_str(), domain.empty() ? workgroup.c_str() : domain.c_str());
}

}  // namespace qvp
