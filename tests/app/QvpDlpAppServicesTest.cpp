#include "app/QvpDlpAppServices.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "db/DbTestSupport.h"
#include "src/base/QvpContext.h"
#include "src/util/OptionsStore.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::countOf;

std::string option(qvp::OptionsStore& store, const char* key) {
  std::string value;
  store.getOptionString(key, value, "<absent>");
  return value;
}

TEST(QvpDlpAppServices, GivesTheEngineTheAgentsSettingsStore) {
  qvp_test::TempRoot root;
  qvp::QvpContext context;
  cf::DlpAppServicesInterface& services = context.appServices();
  EXPECT_EQ(&context.options(), services.getOptionsStore());

  services.setScanNetworkSharesRequired(true);
  EXPECT_EQ("1", option(context.options(), "cap_ns_scanning"));
  services.setScanNetworkSharesRequired(false);
  EXPECT_EQ("0", option(context.options(), "cap_ns_scanning"));

  EXPECT_TRUE(services.setSecretOption("sdr_fk", "key material", "ctx", false));
  std::string secret;
  EXPECT_TRUE(services.getSecretOption("sdr_fk", secret, "ctx"));
  EXPECT_EQ("key material", secret);
}

TEST(QvpDlpAppServices, IgnoresNetworkSharesOnlyWhileTheSettingListsThem) {
  qvp_test::TempRoot root;
  const std::string docs = root.path("/Volumes/docs");
  qvp_test::makeDirectories(docs);
  root.writeFile("/proc/self/mounts", "/dev/sda1 / ext4 rw 0 0\n//ann@srv/docs " + docs + " smbfs rw 0 0\n");
  qvp::QvpContext context;
  context.networkShares().refreshMountedNetShareDevs(nullptr, nullptr, DEVICE_RIGHT_ANY);
  std::string list = "srv/docs;";
  context.networkShares().refreshIgnoredNetShList(list);
  cf::DlpAppServicesInterface& services = context.appServices();

  EXPECT_FALSE(services.isIgnoredNetworkShare(docs + "/a.txt")) << "setting empty";
  context.options().setOptionString("exclude.network.shares", "srv/docs;", false);
  EXPECT_TRUE(services.isIgnoredNetworkShare(docs + "/a.txt"));
  EXPECT_FALSE(services.isIgnoredNetworkShare(root.path("/Users/ann/a.txt")));
}

TEST(QvpDlpAppServices, RemembersTheFirstPermissionErrorSite) {
  qvp_test::TempRoot root;
  root.enableLog();
  qvp::QvpContext context;
  cf::DlpAppServicesInterface& services = context.appServices();

  services.handleIoError(EACCES, "Content Aware Protection", "/Users/ann/a.txt");
  EXPECT_EQ("<absent>", option(context.options(), "full_disk_access_prompt"));

  services.handleIoError(EPERM, "eDiscovery", "/Users/ann/b.txt");
  services.handleIoError(EPERM, "Content Aware Protection", "/Users/ann/c.txt");
  EXPECT_EQ("eDiscovery", option(context.options(), "full_disk_access_prompt"));
  EXPECT_NE(std::string::npos, root.logText().find("I/O error 1, call site: eDiscovery, file: '/Users/ann/b.txt'"));
  EXPECT_EQ(std::string::npos, root.logText().find("c.txt"));
}

TEST(QvpDlpAppServices, IgnoresFilesByTheExtensionsOfTheSetting) {
  qvp_test::TempRoot root;
  root.enableLog();
  qvp::QvpContext context;
  cf::DlpAppServicesInterface& services = context.appServices();
  EXPECT_FALSE(services.isIgnoredFileByExtension("/tmp/Setup.exe")) << "absent setting excludes nothing";

  const struct {
    const char* setting;
    const char* path;
    bool ignored;
  } cases[] = {
      {"*", "/tmp/Setup.exe", false},
      {".exe;.dmg;", "/tmp/Setup.EXE", true},
      {".exe;.dmg;", "/tmp/a.dmg", true},
      {".exe;.dmg;", "/tmp/a.exe2", false},
      {".exe;.dmg;", "/tmp/README", false},
      {"*;.exe;", "/tmp/Setup.exe", true},
      {"", "/tmp/Setup.exe", false},
  };
  for (const auto& item : cases) {
    context.options().setOptionString("exclude.cap.extensions", item.setting, false);
    EXPECT_EQ(item.ignored, services.isIgnoredFileByExtension(item.path)) << item.setting << " " << item.path;
  }
  const std::string log = root.logText();
  EXPECT_NE(std::string::npos, log.find("Extension of the file /tmp/Setup.EXE is excluded from scanning")) << log;
  EXPECT_EQ(std::string::npos, log.find("Extension of the file /tmp/a.exe2")) << log;
  EXPECT_EQ(std::string::npos, log.find("Extension of the file /tmp/README")) << log;
}

TEST(QvpDlpAppServicesCustomDevices, OnlyCustomPolicyVolumesAreKept) {
  qvp_test::TempRoot root;
  root.enableLog();
  qvp::QvpContext context;
  qvp::QvpDlpAppServices& services = context.appServices();
  EXPECT_EQ(0, services.isCustomCapDevice("/Volumes/USB/a.txt")) << "none known";

  services.updateCapWhitelistedDevices("/Volumes/USB", DEVICE_RIGHT_ALLOW, 5, true);
  services.updateCapWhitelistedDevices("/Volumes/USB", DEVICE_RIGHT_ALLOW_WITHOUT_SCAN, 5, true);
  EXPECT_EQ(0, services.isCustomCapDevice("/Volumes/USB/a.txt"));

  services.updateCapWhitelistedDevices("/Volumes/USB", DEVICE_RIGHT_CUSTOM_POLICY, 5, true);
  services.updateCapWhitelistedDevices("/Volumes/USB", DEVICE_RIGHT_CUSTOM_POLICY, 9, true);
  EXPECT_EQ(9, services.isCustomCapDevice("/Volumes/USB/a.txt")) << "a known volume takes the new policy";
  const std::string log = root.logText();
  EXPECT_EQ(1u, countOf(log, "Adding device: /Volumes/USB to the list of custom devices, policyId is: 5")) << log;
  EXPECT_EQ(1u, countOf(log, "Adding device:")) << log;

  services.updateCapWhitelistedDevices("/Volumes/USB", DEVICE_RIGHT_ALLOW, 9, false);
  EXPECT_EQ(9, services.isCustomCapDevice("/Volumes/USB/a.txt")) << "other rights remove nothing either";
  services.updateCapWhitelistedDevices("/Volumes/OTHER", DEVICE_RIGHT_CUSTOM_POLICY, 9, false);
  EXPECT_EQ(0u, countOf(root.logText(), "Removing device:")) << "an unknown volume is not removed";
  services.updateCapWhitelistedDevices("/Volumes/USB", DEVICE_RIGHT_CUSTOM_POLICY, 9, false);
  EXPECT_EQ(0, services.isCustomCapDevice("/Volumes/USB/a.txt"));
  EXPECT_EQ(1u, countOf(root.logText(), "Removing device: /Volumes/USB from the list of custom devices"));
}

// A volume holds what lies below its mount point, and of volumes mounted inside
// one another the innermost holds it.
TEST(QvpDlpAppServicesCustomDevices, APathBelongsToTheInnermostVolumeItLiesIn) {
  qvp_test::TempRoot root;
  qvp::QvpContext context;
  qvp::QvpDlpAppServices& services = context.appServices();
  const struct {
    const char* mountPath;
    unsigned policyId;
  } volumes[] = {
      {"/Volumes/A", 1}, {"/Volumes/AB", 2}, {"/Volumes/A/inner", 3}, {"/Volumes/T/", 4}, {"/", 5},
  };
  for (const auto& volume : volumes) {
    services.updateCapWhitelistedDevices(volume.mountPath, DEVICE_RIGHT_CUSTOM_POLICY, volume.policyId, true);
  }
  const struct {
    const char* path;
    int policyId;
  } cases[] = {
      {"/Volumes/A/x", 1},
      {"/Volumes/A/dir/x.txt", 1},
      {"/Volumes/AB/x", 2},
      {"/Volumes/ABC/x", 5},
      {"/Volumes/A/inner/x", 3},
      {"/Volumes/A/inner/deeper/x", 3},
      {"/Volumes/A/inner", 1},
      {"/Volumes/A/innerX/y", 1},
      {"/Volumes/A/", 1},
      {"/Volumes/T/x", 4},
      {"/Volumes/T", 5},
      {"/Volumes/T/", 5},
      {"/Users/ann/a.txt", 5},
      {"/", 0},
      {"", 0},
      {"relative/x", 0},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(item.policyId, services.isCustomCapDevice(item.path)) << item.path;
  }

  // Without the outer volumes nothing that only begins like a mount point is on it.
  services.updateCapWhitelistedDevices("/", DEVICE_RIGHT_CUSTOM_POLICY, 5, false);
  EXPECT_EQ(0, services.isCustomCapDevice("/Volumes/ABC/x"));
  EXPECT_EQ(0, services.isCustomCapDevice("/Volumes/A"));
  services.updateCapWhitelistedDevices("/Volumes/AB", DEVICE_RIGHT_CUSTOM_POLICY, 2, false);
  EXPECT_EQ(0, services.isCustomCapDevice("/Volumes/AB/x"));
  services.updateCapWhitelistedDevices("/Volumes/A/inner", DEVICE_RIGHT_CUSTOM_POLICY, 3, false);
  EXPECT_EQ(1, services.isCustomCapDevice("/Volumes/A/inner/x"));
}

// The schedule built from `text` by the context's services; the log of the
// build is in `root`.
struct ScheduleFixture {
  ScheduleFixture() {
    root.enableLog();
    context.reset(new qvp::QvpContext);
  }
  qvp::QvpDlpAppServices& services() { return context->appServices(); }
  void build(const char* text) {
    context->options().setOptionString("use_outside_hours_policies", text, false);
    services().buildTimePolSchedule();
  }
  // "start-end" of the weekday's window, or "none".
  std::string window(int weekday) {
    unsigned start = 0;
    unsigned end = 0;
    if (!services().findDayInPolSchedule(weekday, start, end)) return "none";
    return std::to_string(start) + "-" + std::to_string(end);
  }
  std::string windows() {
    std::string all;
    for (int weekday = 0; weekday < 7; ++weekday) all += window(weekday) + (weekday < 6 ? " " : "");
    return all;
  }
  size_t logCount(const std::string& line) const { return countOf(root.logText(), line); }

  qvp_test::TempRoot root;
  std::unique_ptr<qvp::QvpContext> context;
};

TEST(QvpDlpAppServicesSchedule, ReadsEachWeekdaysWindowFromTheSettingText) {
  ScheduleFixture fixture;
  const struct {
    const char* text;
    const char* windows;  // weekdays 0 to 6
  } cases[] = {
      {"1,08:00-17:30", "none 28800-63000 none none none none none"},
      {"1,08:00-17:30|", "none 28800-63000 none none none none none"},
      {"3,22:00-06:00", "none none none 79200-108000 none none none"},
      {"5,8-17", "none none none none none 28800-61200 none"},
      {"2,08:00-08:00", "none none 28800-115200 none none none none"},
      {"0,00:00-23:59|6,9:30-12:15|", "0-86340 none none none none none 34200-44100"},
      {"x|2,0800|4,09:00-10:00", "none none none none 32400-36000 none none"},
      {"||4,09:00-10:00||", "none none none none 32400-36000 none none"},
      {"4,30:00-01:00|5,09:00-10:00", "none none none none none 32400-36000 none"},
      {"3,09:00", "none none none none none none none"},
      {"", "none none none none none none none"},
  };
  for (const auto& item : cases) {
    fixture.build(item.text);
    EXPECT_EQ(item.windows, fixture.windows()) << item.text;
  }
}

// An entry that names no weekday or no time of a day is skipped with a warning,
// and the good entry beside it still counts.
TEST(QvpDlpAppServicesSchedule, EntriesOutOfBoundsAreSkippedWithAWarning) {
  const char TUESDAY[] = "|2,08:00-17:00";
  const struct {
    const char* entry;
    const char* windows;  // weekdays 0 to 6
    size_t warnings;
  } cases[] = {
      {"1,0800-1700", "none none 28800-61200 none none none none", 1},
      {"7,08:00-17:00", "none none 28800-61200 none none none none", 1},
      {"-1,08:00-17:00", "none none 28800-61200 none none none none", 1},
      {"4294967297,08:00-17:00", "none none 28800-61200 none none none none", 1},
      {"1,25:00-17:00", "none none 28800-61200 none none none none", 1},
      {"1,08:60-17:00", "none none 28800-61200 none none none none", 1},
      {"1,08:00-24:01", "none none 28800-61200 none none none none", 1},
      {"1,4294967304:00-17:00", "none none 28800-61200 none none none none", 1},
      {"1,08:00-24:00", "none 28800-86400 28800-61200 none none none none", 0},
      {"6,00:00-0", "none none 28800-61200 none none none 0-86400", 0},
  };
  for (const auto& c : cases) {
    ScheduleFixture fixture;
    fixture.build((std::string(c.entry) + TUESDAY).c_str());
    EXPECT_EQ(c.windows, fixture.windows()) << c.entry;
    EXPECT_EQ(c.warnings, fixture.logCount(std::string("WARN   Skipping the outside hours schedule entry '") +
                                           c.entry + "'"))
        << c.entry << fixture.root.logText();
  }
}

TEST(QvpDlpAppServicesSchedule, AWeekdayGivenTwiceKeepsItsFirstWindowAndLogsBoth) {
  ScheduleFixture fixture;
  fixture.build("1,08:00-17:30|1,09:00-18:00");
  EXPECT_EQ("28800-63000", fixture.window(1));
  EXPECT_EQ(1u, fixture.logCount("Time policies schedule: adding weekday 1, hours 08:00(28800)---17:30(63000)"));
  EXPECT_EQ(1u, fixture.logCount("Time policies schedule: adding weekday 1, hours 09:00(32400)---18:00(64800)"));
  EXPECT_EQ(2u, fixture.logCount("Time policies schedule: adding weekday"));
}

TEST(QvpDlpAppServicesSchedule, SkippedEntriesAreNotLogged) {
  ScheduleFixture fixture;
  fixture.build("x|2,0800|4,30:00-01:00");
  EXPECT_EQ("none none none none none none none", fixture.windows());
  EXPECT_EQ(0u, fixture.logCount("Time policies schedule: adding weekday"));
}

TEST(QvpDlpAppServicesSchedule, ARebuildReplacesTheWholeSchedule) {
  ScheduleFixture fixture;
  fixture.build("1,08:00-17:00|2,08:00-17:00");
  fixture.build("2,09:00-10:00");
  EXPECT_EQ("none none 32400-36000 none none none none", fixture.windows());

  fixture.context->options().removeOption("use_outside_hours_policies", false);
  fixture.services().buildTimePolSchedule();
  EXPECT_EQ("none none none none none none none", fixture.windows());

  fixture.build("2,09:00-10:00");
  fixture.services().clearTimePolSchedule();
  EXPECT_EQ("none none none none none none none", fixture.windows());
}

TEST(QvpDlpAppServicesSchedule, ALookupWithoutAWindowLeavesItsOutputs) {
  ScheduleFixture fixture;
  fixture.build("");
  unsigned start = 7;
  unsigned end = 9;
  for (int weekday = -1; weekday <= 7; ++weekday) {
    EXPECT_FALSE(fixture.services().findDayInPolSchedule(weekday, start, end)) << weekday;
  }
  EXPECT_EQ(7u, start);
  EXPECT_EQ(9u, end);
}

TEST(QvpDlpAppServicesSchedule, ReadsNumbersAsTheirLeadingDigits) {
  using Entry = qvp::QvpDlpAppServices::TimePolEntry;
  // Each entry the reader passes on, with the texts it read it from.
  const struct {
    const char* text;
    const char* entries;
  } cases[] = {
      {"1,8h-17h", "[1|8h|17h] 1 28800-61200"},
      {"1, 08:30-17:x", "[1| 08:30|17:x] 1 30600-61200"},
      {"6x,08:00-10:00", "[6x|08:00|10:00] 6 28800-36000"},
      {"2,-08:00", "[2||08:00] 2 0-28800"},
      {"2,08:00-", "[2|08:00|] 2 28800-86400"},
      {",08:00-10:00", "[|08:00|10:00] 0 28800-36000"},
      {"-1,08:00-10:00", ""},
      {"3,09:00-10:00-11:00", "[3|09:00|10:00-11:00] 3 32400-36000"},
  };
  for (const auto& item : cases) {
    std::string entries;
    qvp::QvpDlpAppServices::parseTimePolSchedule(item.text, [&entries](const Entry& entry) {
      entries += "[" + std::string(entry.weekdayText) + "|" + std::string(entry.startText) + "|" +
                 std::string(entry.endText) + "] " + std::to_string(entry.weekday) + " " +
                 std::to_string(entry.start) + "-" + std::to_string(entry.end);
    });
    EXPECT_EQ(item.entries, entries) << item.text;
  }
}

}  // namespace
