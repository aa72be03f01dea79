#include "app/QvpDlpAppServices.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "src/base/QvpContext.h"
#include "src/util/OptionsStore.h"
#include "support/TempRoot.h"

namespace {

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

}  // namespace
