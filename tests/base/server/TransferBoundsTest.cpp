// Every transfer of the agent against the ways a network attacker or a hostile
// server would lead it off verified TLS or make it take too much: a redirect to
// plain HTTP, a plain-HTTP or file address, a body one byte over its cap and a
// body that never ends.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/QvpUpgrader.h"
#include "src/base/server/CloudLookup.h"
#include "src/base/server/HttpDownload.h"
#include "src/base/server/QvpServerClient.h"
#include "src/base/server/TransferBounds.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "support/EnvironmentSetting.h"
#include "support/HttpsPeer.h"
#include "support/PeakMemory.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::CannedReply;
using qvp_test::HttpsPeer;

const char UPGRADE_PATH[] = "/updates/";
const char UPGRADE_ARCHIVE[] = "/updates/QVPClientMac105.tar";
const char LOOKUP_PATH[] = "/clientcheck/index.php";
const char SERVER_COMMAND[] = "qvpws/command";
const char SOAP_REPLY_TYPE[] = "application/soap+xml";
const uint64_t MEMORY_ALLOWANCE = 32ULL << 20;
// The cap a transfer is given where the test streams a body up to it: counting
// the bytes as they arrive stops there as it would at the transfer's own cap,
// without a gigabyte of traffic. A body announced one byte over the transfer's
// own cap is refused before it is sent, so that cap is tested as it stands.
const uint64_t STREAMED_CAP = 1ULL << 20;
// A transfer run with its own cap.
const uint64_t OWN_CAP = 0;

enum class Attack { NONE, REDIRECT_TO_HTTP, HTTP_URL, FILE_URL, ONE_BYTE_OVER, ENDLESS };

const char* nameOf(Attack attack) {
  switch (attack) {
    case Attack::NONE:
      return "an honest reply";
    case Attack::REDIRECT_TO_HTTP:
      return "a redirect to http";
    case Attack::HTTP_URL:
      return "an http address";
    case Attack::FILE_URL:
      return "a file address";
    case Attack::ONE_BYTE_OVER:
      return "a body one byte over the cap";
    default:
      return "an endless body";
  }
}

size_t entriesIn(const std::string& folder) {
  std::error_code ignored;
  size_t count = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    ++count;
  }
  return count;
}

class TransferBoundsTest;

// One transfer of the agent: what it asks for, what it may bring and how it is
// run from a starting address (the lookup's base, the server client's URL...).
struct Transfer {
  const char* name;
  std::string path;
  uint64_t cap;
  std::string contentType;
  std::string honestBody;
  // Whether the transfer can be pointed at any address (the upgrader builds its
  // own from the server settings).
  bool takesAnyAddress;
  // The server client follows no redirect at all: a redirect is a failed
  // request there, not a refused scheme.
  bool followsRedirects;
  // Runs the transfer with at most `cap` bytes (OWN_CAP: the cap it has in the
  // agent); the lookup's own cap is small and always its own.
  std::function<bool(TransferBoundsTest&, const std::string& url, uint64_t cap)> run;
};

class TransferBoundsTest : public ::testing::Test {
 public:
  qvp::OptionsStore& options() { return *options_; }
  std::string caFile() const { return tls_->certificates().caFile; }
  std::string destinationFolder() const { return root_.path("/destination"); }
  std::string destination() const { return root_.path("/destination/file"); }

 protected:
  void SetUp() override {
    root_.enableLog();
    // The log is opened here, so that the transfers' child processes add to it
    // instead of each starting it anew.
    QLOG_INFO("Transfer bounds test starts");
    // Made once the log is on: the store logs what it reads.
    options_.reset(new qvp::OptionsStore());
    tempFolder_ = root_.path("/private-tmp");
    qvp_test::makeDirectories(tempFolder_);
    qvp_test::makeDirectories(root_.path("/destination"));
    tmpdir_.reset(new qvp_test::EnvironmentSetting("TMPDIR", tempFolder_.c_str()));
    tls_.reset(new HttpsPeer(root_.path("/tls-peer")));
    plain_.reset(new HttpsPeer(root_.path("/plain-peer"), HttpsPeer::Identity::PLAIN_HTTP));
    ASSERT_TRUE(tls_->started());
    ASSERT_TRUE(plain_->started());
    options_->setOptionString("ws_cafile", tls_->certificates().caFile.c_str(), false);
    options_->setOptionString("ws_server", "127.0.0.1", false);
    options_->setOptionString("ws_port", std::to_string(tls_->port()).c_str(), false);
  }
  void TearDown() override { qvp::transfer_bounds::setFreeSpaceProbeForTesting(nullptr); }

  void expectBounded(const Transfer& transfer, Attack attack);

  // Whether a line of `level` holding `text` was logged since the mark.
  bool logged(const std::string& level, const std::string& text) const {
    std::istringstream lines(loggedSinceMark());
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find(" " + level + " ") != std::string::npos && line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // What `path` answers on the TLS peer for `attack`; an honest body elsewhere.
  void serve(const std::string& path, Attack attack, uint64_t cap, const std::string& contentType,
             const std::string& honestBody) {
    CannedReply honest{200, contentType, honestBody};
    CannedReply reply = honest;
    if (attack == Attack::REDIRECT_TO_HTTP) {
      reply = CannedReply{302, "text/plain", ""};
      reply.location = plain_->url(path);
    } else if (attack == Attack::ONE_BYTE_OVER) {
      reply.delivery = CannedReply::Delivery::GENERATED;
      reply.generatedLength = cap + 1;
    } else if (attack == Attack::ENDLESS) {
      reply.delivery = CannedReply::Delivery::ENDLESS;
    }
    tls_->setReply(path, reply);
    plain_->setReply(path, honest);
    root_.writeFile("/served" + path, honestBody);
  }

  // Where the transfer of `path` starts for `attack`.
  std::string startUrl(const std::string& path, Attack attack) const {
    if (attack == Attack::HTTP_URL) return plain_->url(path);
    if (attack == Attack::FILE_URL) return "file://" + root_.path("/served") + path;
    return tls_->url(path);
  }

  std::string loggedSinceMark() const {
    const std::string text = root_.logText();
    return text.size() > logMark_ ? text.substr(logMark_) : "";
  }

  qvp_test::TempRoot root_;
  size_t logMark_ = 0;
  std::string tempFolder_;
  std::unique_ptr<qvp_test::EnvironmentSetting> tmpdir_;
  std::unique_ptr<HttpsPeer> tls_;
  std::unique_ptr<HttpsPeer> plain_;
  std::unique_ptr<qvp::OptionsStore> options_;
};

// The port of an address "scheme://host:port/path", 0 without one.
int portOf(const std::string& url) {
  const size_t hostStart = url.find("://");
  const size_t colon = url.find(':', hostStart == std::string::npos ? 0 : hostStart + 3);
  return colon == std::string::npos ? 0 : atoi(url.c_str() + colon + 1);
}

bool lookUp(TransferBoundsTest& test, const std::string& url, uint64_t) {
  const std::string base = url.substr(0, url.size() - strlen(LOOKUP_PATH));
  int found = 0;
  char server[64];
  char port[12];
  unsigned status = 0;
  return getMyQvpServerForIdWithCaFile("abcd", &found, server, sizeof server, port, sizeof port, &status,
                                       base.c_str(), test.caFile().c_str()) == 1 &&
         found == 1;
}

bool askServer(TransferBoundsTest& test, const std::string& url, uint64_t cap) {
  qvp::QvpServerClient client("127.0.0.1", SERVER_COMMAND, portOf(url), nullptr, &test.options());
  client.setUrl(url);
  if (cap != OWN_CAP) client.setReplyCap(cap);
  std::string reply;
  long httpCode = 0;
  return client.sendRequest("Ping", "<request/>", reply, httpCode, 30, false);
}

bool downloadIntoStream(TransferBoundsTest& test, const std::string& url, uint64_t cap) {
  std::ostringstream stream;
  return qvp::downloadFile(url, stream, &test.options(), 30, false, cap == OWN_CAP ? qvp::DEVICE_METADATA_CAP : cap);
}

bool downloadIntoFile(TransferBoundsTest& test, const std::string& url, uint64_t cap) {
  if (cap == OWN_CAP) return qvp::downloadFile(url, test.destination(), &test.options(), 60, false, false);
  return qvp::downloadFile(url, test.destination(), &test.options(), 60, false, false, cap);
}

bool downloadKit(TransferBoundsTest& test, const std::string& url, uint64_t cap) {
  if (cap == OWN_CAP) return qvp::downloadTovmiraFile(url, test.destinationFolder(), &test.options());
  return qvp::downloadTovmiraFile(url, test.destinationFolder(), &test.options(), cap);
}

bool downloadUpgrade(TransferBoundsTest& test, const std::string&, uint64_t cap) {
  qvp::QvpUpgrader upgrader(UPGRADE_PATH, test.options());
  return cap == OWN_CAP ? upgrader.downloadPackage() : upgrader.downloadPackage(cap);
}

// Every transfer of the agent that reaches a server.
const Transfer TRANSFERS[] = {
    {"the lookup", LOOKUP_PATH, qvp::LOOKUP_ANSWER_CAP, "text/plain", "server.example:443\n", true, true, lookUp},
    {"the server client", std::string("/") + SERVER_COMMAND, qvp::SERVER_REPLY_CAP, SOAP_REPLY_TYPE, "<reply/>", true,
     false, askServer},
    {"a download into a stream", "/metadata.txt", qvp::DEVICE_METADATA_CAP, "text/plain", "metadata", true,
     true, downloadIntoStream},
    {"a download into a file", "/dictionary.txt", qvp::DOWNLOAD_CAP, "text/plain", "words", true, true,
     downloadIntoFile},
    {"the encrypted-USB kit", "/Tovmiras.zip", qvp::KIT_ARCHIVE_CAP, "application/zip", "not a zip", true,
     true, downloadKit},
    {"the upgrader", UPGRADE_ARCHIVE, qvp::UPGRADE_PACKAGE_CAP, "application/x-tar", "package", false,
     true, downloadUpgrade},
};

}  // namespace

// Runs `transfer` against `attack` in a child process and checks that it
// failed (or, for an honest reply, that it went through), said why, left nothing
// behind and kept its memory near its cap.
void TransferBoundsTest::expectBounded(const Transfer& transfer, Attack attack) {
  SCOPED_TRACE(std::string(transfer.name) + " against " + nameOf(attack));
  const bool streamed = attack == Attack::ENDLESS && transfer.cap > STREAMED_CAP;
  const uint64_t cap = streamed ? STREAMED_CAP : transfer.cap;
  serve(transfer.path, attack, cap, transfer.contentType, transfer.honestBody);
  const std::string url = startUrl(transfer.path, attack);
  logMark_ = root_.logText().size();
  const size_t requestsBefore = tls_->requests().size();
  const qvp_test::PeakMemoryRun run =
      qvp_test::runMeasuringPeakMemory([&] { return transfer.run(*this, url, streamed ? cap : OWN_CAP); });
  ASSERT_TRUE(run.finished);
  if (attack == Attack::NONE) {
    // The kit wants a real archive; reaching the server shows the harness can
    // tell a transfer that went through.
    if (transfer.honestBody != "not a zip") EXPECT_TRUE(run.result) << loggedSinceMark();
    EXPECT_GT(tls_->requests().size(), requestsBefore);
    std::filesystem::remove_all(destinationFolder());
    std::filesystem::remove_all(tempFolder_);
    qvp_test::makeDirectories(destinationFolder());
    qvp_test::makeDirectories(tempFolder_);
    return;
  }
  EXPECT_FALSE(run.result);
  EXPECT_TRUE(plain_->requests().empty());
  switch (attack) {
    case Attack::REDIRECT_TO_HTTP:
      if (transfer.followsRedirects) {
        EXPECT_TRUE(logged("ERROR", "the scheme \"http\" is not allowed")) << loggedSinceMark();
      }
      break;
    case Attack::HTTP_URL:
      EXPECT_TRUE(logged("ERROR", "the scheme \"http\" is not allowed")) << loggedSinceMark();
      break;
    case Attack::FILE_URL:
      EXPECT_TRUE(logged("ERROR", "the scheme \"file\" is not allowed")) << loggedSinceMark();
      break;
    default:
      EXPECT_TRUE(logged("ERROR", "is larger than " + std::to_string(cap) + " bytes")) << loggedSinceMark();
      break;
  }
  EXPECT_EQ(entriesIn(tempFolder_), 0u);
  EXPECT_EQ(entriesIn(destinationFolder()), 0u);
  if (qvp_test::PEAK_MEMORY_IS_MEANINGFUL) EXPECT_LT(run.peakBytes, cap + MEMORY_ALLOWANCE);
}

TEST_F(TransferBoundsTest, EveryTransferStaysOnTlsAndWithinItsCap) {
  const Attack attacks[] = {Attack::NONE,     Attack::REDIRECT_TO_HTTP, Attack::HTTP_URL,
                            Attack::FILE_URL, Attack::ONE_BYTE_OVER,    Attack::ENDLESS};
  for (const Transfer& transfer : TRANSFERS) {
    for (Attack attack : attacks) {
      if (!transfer.takesAnyAddress && (attack == Attack::HTTP_URL || attack == Attack::FILE_URL)) continue;
      expectBounded(transfer, attack);
    }
  }
}

// A reply without a stated length is held within its cap whatever the pieces
// it comes in: growing the reply never holds an old and a new copy of it.
TEST_F(TransferBoundsTest, AnUnsizedReplyIsHeldWithinItsCapWhateverItsPieces) {
  if (!qvp_test::PEAK_MEMORY_IS_MEANINGFUL) GTEST_SKIP() << "peak memory is not measured in this build";
  const uint64_t baseline = qvp_test::runMeasuringPeakMemory([] { return true; }).peakBytes;
  for (const uint64_t piece : {uint64_t{1000}, uint64_t{16384}, uint64_t{65536}, uint64_t{1} << 20}) {
    SCOPED_TRACE(std::to_string(piece) + "-byte pieces");
    CannedReply reply{200, SOAP_REPLY_TYPE, ""};
    reply.delivery = CannedReply::Delivery::ENDLESS;
    reply.pieceSize = piece;
    const std::string path = std::string("/") + SERVER_COMMAND;
    tls_->setReply(path, reply);
    logMark_ = root_.logText().size();
    const std::string url = tls_->url(path);
    const qvp_test::PeakMemoryRun run = qvp_test::runMeasuringPeakMemory([&] { return askServer(*this, url, OWN_CAP); });
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.result);
    EXPECT_TRUE(logged("ERROR", "is larger than " + std::to_string(qvp::SERVER_REPLY_CAP) + " bytes"))
        << loggedSinceMark();
    EXPECT_LT(run.peakBytes, baseline + qvp::SERVER_REPLY_CAP + (uint64_t{12} << 20))
        << "baseline " << baseline;
  }
}

namespace {

int64_t g_freeBytes = 0;
int64_t reportedFreeSpace(const std::string&) { return g_freeBytes; }

}  // namespace

// A download into a file needs room for what it may bring, and a margin,
// before it writes anything: the announced size when there is one, else its
// cap (here one set for the test, so that the endless body it then takes ends
// soon).
TEST_F(TransferBoundsTest, DownloadIntoAFileNeedsRoomBeforeItWrites) {
  const uint64_t announced = 1000;
  struct Case {
    const char* name;
    bool announcesSize;
    int64_t freeBytes;
    bool roomy;
  };
  const int64_t margin = static_cast<int64_t>(qvp::FREE_SPACE_MARGIN);
  const int64_t announcedRoom = static_cast<int64_t>(announced) + margin;
  const Case cases[] = {
      {"announced size with just enough room", true, announcedRoom, true},
      {"announced size one byte short", true, announcedRoom - 1, false},
      {"no size, room for the cap", false, 0, true},
      {"no size, one byte short of the cap", false, -1, false},
  };
  const struct {
    const char* name;
    std::string path;
    bool (*run)(TransferBoundsTest&, const std::string&, uint64_t);
  } downloads[] = {
      {"a download into a file", "/dictionary.txt", downloadIntoFile},
      {"the upgrader", UPGRADE_ARCHIVE, downloadUpgrade},
  };
  qvp::transfer_bounds::setFreeSpaceProbeForTesting(reportedFreeSpace);
  for (const auto& download : downloads) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(download.name) + ", " + c.name);
      CannedReply reply{200, "application/octet-stream", ""};
      reply.delivery = c.announcesSize ? CannedReply::Delivery::GENERATED : CannedReply::Delivery::ENDLESS;
      reply.generatedLength = announced;
      tls_->setReply(download.path, reply);
      g_freeBytes = c.announcesSize ? c.freeBytes : static_cast<int64_t>(STREAMED_CAP) + margin + c.freeBytes;
      logMark_ = root_.logText().size();

      const bool downloaded = download.run(*this, tls_->url(download.path), STREAMED_CAP);

      // An endless body still ends at the cap, once it had room to start.
      EXPECT_EQ(downloaded, c.roomy && c.announcesSize);
      EXPECT_EQ(logged("ERROR", "Not enough free space"), !c.roomy) << loggedSinceMark();
      if (!c.roomy) {
        EXPECT_EQ(entriesIn(tempFolder_), 0u);
        EXPECT_EQ(entriesIn(destinationFolder()), 0u);
      }
      std::filesystem::remove_all(destinationFolder());
      std::filesystem::remove_all(tempFolder_);
      qvp_test::makeDirectories(destinationFolder());
      qvp_test::makeDirectories(tempFolder_);
    }
  }
}

// A refused address may carry a user and password: the ERROR line names the
// address without them.
TEST_F(TransferBoundsTest, RefusalLineLeavesOutTheUserAndPassword) {
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  curl_easy_setopt(curl, CURLOPT_URL, "http://ann:s3cret@127.0.0.1:9/drop?x=1");
  qvp::restrictProtocols(curl, "ftp,ftps");
  logMark_ = root_.logText().size();

  const CURLcode result = curl_easy_perform(curl);

  EXPECT_EQ(result, CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_TRUE(qvp::reportBoundedFailure(curl, result, nullptr));
  curl_easy_cleanup(curl);
  EXPECT_TRUE(logged("ERROR", "Refused to transfer http://127.0.0.1:9/drop?x=1: the scheme \"http\" is not allowed"))
      << loggedSinceMark();
  EXPECT_EQ(loggedSinceMark().find("s3cret"), std::string::npos);
  EXPECT_EQ(loggedSinceMark().find("ann"), std::string::npos);
}
