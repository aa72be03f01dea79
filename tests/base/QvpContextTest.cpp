#include "src/base/QvpContext.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "PlatformTestInterface.h"
#include "kext/QvpKextClient.h"
#include "src/base/DaemonGlobals.h"
#include "src/util/InstanceIds.h"
#include "support/PluggedDevices.h"
#include "support/TempRoot.h"

namespace {

using qvp::QvpContext;

const char SETTINGS_FILE[] = "/private/etc/qvp/options.ini";
const char DATABASE_FILE[] = "/private/etc/qvp/rights.s3db";

class Context : public ::testing::Test {
 protected:
  void SetUp() override {
    root.enableLog();
    // A known primary interface: the MAC is found at once, without retries.
    qvp_platform::setEthernetInterfaces({"02:fc:00:00:00:01"});
    qvp::detail::resetInstanceIdRefresh();
    qvp::g_generatedSerialNumberForInternalDevices.clear();
  }
  void TearDown() override { qvp_platform::useSystemEthernetInterfaces(); }

  bool logHas(const std::string& text) const { return root.logText().find(text) != std::string::npos; }

  qvp_test::TempRoot root;
  qvp_test::PluggedDevices plugged;
};

TEST_F(Context, InitialisesWithTheKernelExtensionAndTheDatabase) {
  {
    QvpContext context;
    ASSERT_TRUE(context.initialize()) << root.logText();
    EXPECT_TRUE(context.kextClient().isConnected());
    EXPECT_TRUE(context.database().isConnected());
    EXPECT_EQ(qvp::g_generatedSerialNumberForInternalDevices, "02fc00000001") << "the MAC without '-'";
    EXPECT_EQ(access(root.path(DATABASE_FILE).c_str(), F_OK), 0) << "the main database under the root";
  }
  EXPECT_FALSE(logHas("ERROR  Failed to connect to the"));
  EXPECT_FALSE(logHas("Failed to load the list of rights"));
  EXPECT_TRUE(logHas("The QVP context is about to be destroyed."));
}

TEST_F(Context, FailsWhenTheDatabaseCannotOpen) {
  // The database's folder is a file: nothing can be opened below it.
  root.writeFile("/private/etc/qvp/blocker", "not a folder");
  root.writeFile(SETTINGS_FILE, "db_path=" + root.path("/private/etc/qvp/blocker/rights.s3db") + "\n");
  QvpContext context;
  EXPECT_FALSE(context.initialize());
  EXPECT_TRUE(logHas("ERROR  Failed to connect to the database. [")) << root.logText();
  EXPECT_FALSE(context.kextClient().isConnected()) << "the kernel-extension connection is closed again";
  EXPECT_FALSE(context.database().isConnected());
  EXPECT_TRUE(qvp::g_generatedSerialNumberForInternalDevices.empty()) << "nothing after the failed step runs";
}

TEST_F(Context, FailsWithoutTheKernelExtension) {
  // The extension admits one user client at a time: this one takes the place.
  qvp::QvpKextClient other;
  ASSERT_TRUE(other.isConnected());
  {
    QvpContext context;
    EXPECT_FALSE(context.initialize());
    EXPECT_FALSE(context.database().isConnected()) << "the database is closed again";
  }
  EXPECT_TRUE(logHas("ERROR  Failed to connect to the kernel extension. [")) << root.logText();
  EXPECT_FALSE(logHas("Failed to connect to the database."));
  EXPECT_TRUE(other.isConnected()) << "the other client keeps its connection";
}

TEST_F(Context, DestructionIsLoggedBeforeTheMembersGo) {
  {
    QvpContext context;
    ASSERT_TRUE(context.initialize());
  }
  const std::string log = root.logText();
  const size_t destroyed = log.find("The QVP context is about to be destroyed.");
  ASSERT_NE(destroyed, std::string::npos);
  // The rights-deploy worker stops with the rights list, after the note; the
  // options store, built before it, commits later still.
  const size_t queueStopped = log.find("stopping the event queue thread", destroyed);
  const size_t optionsGone = log.find("Destroying the options store.", destroyed);
  EXPECT_NE(queueStopped, std::string::npos) << log;
  EXPECT_NE(optionsGone, std::string::npos) << log;
  EXPECT_LT(queueStopped, optionsGone) << log;
}

}  // namespace
