#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dlp/cap/StoreServices.h"
#include "src/base/server/HttpDownload.h"
#include "src/dlp/cap/Dictionaries.h"
#include "src/dlp/cap/FileDownloader.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentSetting.h"
#include "support/HttpsPeer.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::CannedReply;
using qvp_test::EnvironmentSetting;
using qvp_test::HttpsPeer;
using qvp_test::TempRoot;

// Dictionaries fetched by the engine through the agent's own HTTPS downloader,
// as the daemon installs it, from a peer whose CA the host's settings name.
class DictionaryDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string temporary = root_.path("/private-tmp");
    qvp_test::makeDirectories(temporary);
    tmpdir_.reset(new EnvironmentSetting("TMPDIR", temporary.c_str()));
    peer_.reset(new HttpsPeer(root_.path("/peer")));
    ASSERT_TRUE(peer_->started());
    services_.store.setOptionString("ws_cafile", peer_->certificates().caFile.c_str(), false);
    cf::setFileDownloader(&qvp::downloadFile);
  }

  void TearDown() override { cf::setFileDownloader(nullptr); }

  TempRoot root_;
  // Before the settings store, whose first lines would otherwise find logging off.
  std::string logFile_ = root_.enableLog();
  std::unique_ptr<EnvironmentSetting> tmpdir_;
  std::unique_ptr<HttpsPeer> peer_;
  qvp_test::StoreServices services_;
  cf::ScannerConfig config_{&services_};
  std::shared_ptr<const cf::ScannerPolicy> policy_ = std::make_shared<cf::ScannerPolicy>("Finance");
};

TEST_F(DictionaryDownloadTest, DictionaryIsDownloadedEncryptedAndItsWordsLoaded) {
  CannedReply reply;
  reply.contentType = "text/plain";
  reply.body = "invoice\nledger\n";
  peer_->setReply("/dict/finance", reply);

  EXPECT_TRUE(cf::loadDictionaryFile(config_, {"Finance", "f00d", peer_->url("/dict/finance")}, policy_));

  const std::string stored = "/private/etc/qvp/dictionaries/f00d";
  ASSERT_TRUE(root_.exists(stored));
  EXPECT_NE(reply.body, root_.readFile(stored)) << "kept encrypted";
  const qvp_test::RunResult mode = qvp_test::runToEnd("/usr/bin/stat", {"-c", "%a", root_.path(stored)});
  EXPECT_EQ("600\n", mode.output) << "only root reads it";
  EXPECT_EQ(1u, peer_->requests().size());
}

TEST_F(DictionaryDownloadTest, MissingDictionaryOnTheServerIsSkipped) {
  EXPECT_FALSE(cf::loadDictionaryFile(config_, {"Finance", "f00d", peer_->url("/dict/none")}, policy_));
  EXPECT_FALSE(root_.exists("/private/etc/qvp/dictionaries/f00d"));
  EXPECT_EQ(2u, peer_->requests().size()) << "one retry";
}

// The test peer cannot hold back a body, so a compliance retry cut off by its
// one-second limit is not exercised here.

}  // namespace
