#include "src/util/InstanceIds.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "PlatformTestInterface.h"
#include "src/util/Network.h"
#include "src/util/OptionsStore.h"
#include "support/TempRoot.h"

namespace {

using qvp::InstanceIds;
using qvp::OptionsStore;
using qvp_test::TempRoot;

const char HARDWARE_MAC[] = "02-fc-00-00-00-01";

bool noWait(unsigned) { return true; }

// One run of the agent: a private root and settings store, the hardware address
// HARDWARE_MAC, and the identity read afresh from the system.
class IdentityRun {
 public:
  IdentityRun() {
    qvp::detail::resetInstanceIdRefresh();
    qvp_platform::setEthernetInterfaces({"02:fc:00:00:00:01"});
    qvp::Network::setRetryWait(noWait);
  }
  ~IdentityRun() {
    qvp_platform::useSystemEthernetInterfaces();
    qvp::Network::setRetryWait(nullptr);
    qvp::detail::resetInstanceIdRefresh();
  }
  std::string option(const char* key) const {
    std::string value;
    options.getOptionString(key, value, "<absent>");
    return value;
  }
  // A dsmemberutil stand-in: prints `sid` and exits 0, or fails when `sid` is empty.
  void setDirectorySid(const std::string& sid) const {
    root.writeFile("/usr/bin/dsmemberutil",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0.args\"\n" +
                       (sid.empty() ? std::string("exit 1\n") : "echo '" + sid + "'\n"),
                   0755);
  }
  // Makes `uid` and `gid` own the console.
  bool setConsoleOwner(uid_t uid, gid_t gid) const {
    root.writeFile("/dev/console", "");
    return chown(root.path("/dev/console").c_str(), uid, gid) == 0;
  }

  TempRoot root;
  OptionsStore options;
};

std::string hostName() {
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  return host;
}

TEST(InstanceIdsMac, StoredAddressIsReplacedOnceAtTheFirstCallOfARun) {
  IdentityRun run;
  run.options.setOptionString("computer_mac", "00-11-22-33-44-55", false);
  InstanceIds ids;
  std::string mac;
  ids.getComputerMac(run.options, mac);
  EXPECT_EQ(mac, HARDWARE_MAC);
  EXPECT_EQ(run.option("computer_mac"), HARDWARE_MAC);

  // The hardware is not asked again in this run.
  qvp_platform::setEthernetInterfaces({"aa:bb:cc:dd:ee:ff"});
  InstanceIds other;
  other.getComputerMac(run.options, mac);
  EXPECT_EQ(mac, HARDWARE_MAC);
}

TEST(InstanceIdsMac, StoredAddressServesFromTheSecondCallWhenTheHardwareFails) {
  IdentityRun run;
  qvp_platform::setEthernetInterfaces({});
  run.options.setOptionString("computer_mac", "00-11-22-33-44-55", false);
  InstanceIds ids;
  std::string mac = "stale";
  ids.getComputerMac(run.options, mac);
  EXPECT_EQ(mac, "");
  ids.getComputerMac(run.options, mac);
  EXPECT_EQ(mac, "00-11-22-33-44-55");
}

int g_hardwareWaits = 0;
bool countHardwareWait(unsigned) {
  ++g_hardwareWaits;
  return true;
}

// Without an interface the system's answer takes up to 50 s: it is asked once
// a run, and its empty answer serves every later call (the registration asks
// for the address, and again for the computer SID that stands in for it).
TEST(InstanceIdsMac, TheHardwareIsAskedOnceARunEvenWhenItGaveNothing) {
  IdentityRun run;
  run.setDirectorySid("");
  qvp_platform::setEthernetInterfaces({});
  g_hardwareWaits = 0;
  qvp::Network::setRetryWait(countHardwareWait);
  InstanceIds ids;
  std::string mac = "stale";
  ids.getComputerMac(run.options, mac);
  EXPECT_EQ(mac, "");
  const int waitsOfOneLookup = g_hardwareWaits;
  EXPECT_EQ(waitsOfOneLookup, 9);
  ids.getComputerMac(run.options, mac);
  std::string name;
  ids.getComputerName(run.options, name, true);
  std::string sid;
  ids.getUserSid(run.options, sid);
  EXPECT_EQ(mac, "");
  EXPECT_EQ(g_hardwareWaits, waitsOfOneLookup);
  EXPECT_EQ(run.option("computer_mac"), "<absent>");
}

TEST(InstanceIdsComputer, LocalhostIsReplacedByTheComputersName) {
  IdentityRun run;
  run.options.setVolatileOption("computer_name", "localhost");
  InstanceIds ids;
  std::string name;
  ids.getComputerName(run.options, name, false);
  EXPECT_EQ(name, hostName());
  EXPECT_EQ(run.option("#v:computer_name"), hostName());

  run.options.setVolatileOption("computer_name", "cached-name");
  ids.getComputerName(run.options, name, false);
  EXPECT_EQ(name, "cached-name");
}

TEST(InstanceIdsComputer, NameWithSidOfTheComputer) {
  IdentityRun run;
  run.setDirectorySid("S-1-5-21-7-8-9");
  InstanceIds ids;
  std::string name;
  ids.getComputerName(run.options, name, true);
  EXPECT_EQ(name, hostName() + "/S-1-5-21-7-8-9");
  EXPECT_EQ(run.root.readFile("/usr/bin/dsmemberutil.args"), "[getsid]\n[-U]\n[" + hostName() + "]\n");
  EXPECT_EQ(run.option("computer_sid"), "S-1-5-21-7-8-9");
}

TEST(InstanceIdsComputer, NameWithMacWhenTheComputerHasNoSid) {
  IdentityRun run;
  run.setDirectorySid("");
  run.options.setOptionString("computer_sid", "S-1-5-21-from-an-earlier-run", false);
  InstanceIds ids;
  std::string name;
  ids.getComputerName(run.options, name, true);
  EXPECT_EQ(name, hostName() + "/" + HARDWARE_MAC);
  EXPECT_EQ(run.option("computer_sid"), HARDWARE_MAC);

  // Later calls of the run take the stored value.
  run.setDirectorySid("S-1-5-21-late");
  ids.getComputerName(run.options, name, true);
  EXPECT_EQ(name, hostName() + "/" + HARDWARE_MAC);
}

TEST(InstanceIdsUser, UserWithoutDirectorySidGetsMacAndUserId) {
  IdentityRun run;
  if (!run.setConsoleOwner(501, 20)) GTEST_SKIP() << "cannot give the console to user 501";
  run.setDirectorySid("");
  InstanceIds ids;
  std::string sid;
  ids.getUserSid(run.options, sid);
  EXPECT_EQ(sid, std::string(HARDWARE_MAC) + "-501");
  EXPECT_EQ(run.root.readFile("/usr/bin/dsmemberutil.args"), "[getsid]\n[-u]\n[501]\n");
  EXPECT_EQ(run.option("#v:user_sid.501"), std::string(HARDWARE_MAC) + "-501");
  EXPECT_EQ(ids.consoleUid(), 501);
  EXPECT_EQ(ids.consoleGid(), 20);

  run.setDirectorySid("S-1-5-21-late");
  InstanceIds later;
  later.getUserSid(run.options, sid);
  EXPECT_EQ(sid, std::string(HARDWARE_MAC) + "-501") << "cached until the daemon restarts";
}

TEST(InstanceIdsUser, UserNameWithSid) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\"";
  const std::string login = nobody->pw_name;
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  IdentityRun run;
  if (!run.setConsoleOwner(uid, gid)) GTEST_SKIP() << "cannot give the console away";
  run.setDirectorySid("S-1-5-21-1-2-3-1105");
  InstanceIds ids;
  std::string name;
  ids.getUserName(run.options, name, false);
  EXPECT_EQ(name, login);
  EXPECT_EQ(ids.consoleUid(), static_cast<int32_t>(uid));
  ids.getUserName(run.options, name, true);
  EXPECT_EQ(name, login + "/S-1-5-21-1-2-3-1105");
  EXPECT_EQ(run.root.readFile("/usr/bin/dsmemberutil.args"), "[getsid]\n[-u]\n[" + std::to_string(uid) + "]\n");
}

TEST(InstanceIdsUser, NobodyLoggedInGivesAnEmptyName) {
  IdentityRun run;
  run.setDirectorySid("S-1-5-21-1");
  InstanceIds ids;
  std::string name = "stale";
  ids.getUserName(run.options, name, true);
  EXPECT_EQ(name, "");
  EXPECT_EQ(ids.consoleUid(), 0);
}

TEST(InstanceIdsDomain, CachedValueDecidesBetweenWorkgroupAndDomain) {
  IdentityRun run;
  if (!run.setConsoleOwner(501, 20)) GTEST_SKIP() << "cannot give the console to user 501";
  InstanceIds ids;
  std::string workgroup;
  std::string domain;
  run.options.setVolatileOption("group_domain.20", "WORKGROUP");
  ids.getWorkgroupOrDomain(run.options, workgroup, domain);
  EXPECT_EQ(workgroup, "WORKGROUP");
  EXPECT_EQ(domain, "");

  run.options.setVolatileOption("group_domain.20", "corp.example.com");
  ids.getWorkgroupOrDomain(run.options, workgroup, domain);
  EXPECT_EQ(workgroup, "");
  EXPECT_EQ(domain, "corp.example.com");
}

TEST(InstanceIdsDomain, LookedUpOnceAndCached) {
  IdentityRun run;
  run.root.writeFile("/usr/sbin/dsconfigad",
                     "#!/bin/sh\necho run >> \"$0.runs\"\necho 'Active Directory Domain = corp.example.com'\n", 0755);
  InstanceIds ids;
  std::string workgroup;
  std::string domain;
  ids.getWorkgroupOrDomain(run.options, workgroup, domain);
  EXPECT_EQ(domain, "corp.example.com");
  EXPECT_EQ(workgroup, "");
  EXPECT_EQ(run.option("#v:group_domain.0"), "corp.example.com");
  ids.getWorkgroupOrDomain(run.options, workgroup, domain);
  EXPECT_EQ(domain, "corp.example.com");
  EXPECT_EQ(run.root.readFile("/usr/sbin/dsconfigad.runs"), "run\n");
}

TEST(InstanceIdsDomain, UnboundComputerCachesWorkgroup) {
  IdentityRun run;
  InstanceIds ids;
  std::string workgroup;
  std::string domain;
  ids.getWorkgroupOrDomain(run.options, workgroup, domain);
  EXPECT_EQ(workgroup, "WORKGROUP");
  EXPECT_EQ(domain, "");
  EXPECT_EQ(run.option("#v:group_domain.0"), "WORKGROUP");
}

}  // namespace
