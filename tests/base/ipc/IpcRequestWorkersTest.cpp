#include "src/base/ipc/IpcRequestWorkers.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "src/base/ipc/IpcServer.h"
#include "src/db/DbConnection.h"
#include "src/db/DbStatement.h"
#include "support/EnvironmentSetting.h"
#include "support/MountedVolume.h"
#include "support/PeakMemory.h"
#include "support/ProxyRequests.h"
#include "support/ProxyWorkerCallbacks.h"
#include "tests/base/ipc/AgentHarness.h"
#include "tests/base/ipc/ServedAgentSocket.h"

// The requests the IPC server hands off, through the daemon's socket as their
// senders send them: every one gets an answer, by its deadline, whatever holds
// the others, and what waits for its answer stays within its bounds.

namespace {

using namespace agent_test;
using qvp::IpcRequestWorkers;

const char ALLOWED[] = "{\"auth_code\":0}";
const char BLOCKED[] = "{\"auth_code\":1}";
const char DESTINATION[] = "upload.example.net";

std::string uploadHeaders() {
  return "Content-Type: text/plain\r\n" + qvp_test::proxyTransferInfo(DESTINATION, "/upload", "Safari");
}

std::string upload(const std::string& secret) { return qvp_test::proxyRequest(uploadHeaders(), PROSE + secret + "\n"); }

// An upload of about `bodySize` bytes in `file`, with `secret` at its end.
void writeUpload(RequestFile& file, size_t bodySize, const std::string& secret) {
  file.append(qvp_test::proxyRequest(uploadHeaders(), ""));
  file.appendRepeated(PROSE, bodySize);
  file.append("\n" + secret + "\n");
}

void watchUploads(Agent& agent) {
  agent.install({{cardPolicy("Uploads", cf::CONFIG_ACTION_BLOCK, networkChannel()), ""}});
}

// The agent watching uploads, its socket served with the workers' deadline
// `deadline`, and every judgement held until the test releases them.
struct HeldUploads {
  explicit HeldUploads(std::chrono::milliseconds deadline) : socket(agent, deadline) {
    watchUploads(agent);
    held.hold([](const std::string&) { return true; });
  }

  Agent agent;
  ServedSocket socket;
  qvp_test::HeldJudgements& held = qvp_test::heldJudgements();
};

// The event rows of blocks decided without a judgement: "reason" per row.
std::vector<std::string> unjudgedBlocks(const Agent& agent) {
  std::vector<std::string> reasons;
  const std::string rows = agent.rows("file_type", "where event_type = 29");
  const std::string mark = "not-judged||Safari|Uploads|";
  for (size_t at = rows.find(mark); at != std::string::npos; at = rows.find(mark, at + 1)) {
    const size_t start = at + mark.size();
    reasons.push_back(rows.substr(start, rows.find('\n', start) - start));
  }
  return reasons;
}

// Whether the log has the line of a block without a judgement for `reason`.
bool loggedBlock(const Agent& agent, const std::string& reason) {
  return agent.log().find(std::string("WARN   rizeze auth_req to '") + DESTINATION + "' blocked: " + reason) !=
         std::string::npos;
}

class RequestWorkers : public ::testing::Test {
 protected:
  void TearDown() override {
    qvp_test::heldJudgements().release();
    qvp::IpcServer::setRootRequestLimitForTesting(qvp::IpcServer::ROOT_REQUEST_LIMIT);
  }
};

// A request gets its answer by its deadline: one still being judged and one
// still waiting for a worker are blocked then, each with its own WARN line and
// the event of a block that says why; their judgements, when they come, are
// dropped with a line of their own.
TEST_F(RequestWorkers, ARequestPastItsDeadlineGetsItsDefinedVerdict) {
  HeldUploads uploads(std::chrono::milliseconds(1000));
  Agent& agent = uploads.agent;
  qvp_test::HeldJudgements& held = uploads.held;

  // Clean: a judgement would allow them.
  std::vector<std::unique_ptr<SentRequest>> requests;
  for (size_t i = 0; i < IpcRequestWorkers::WORKER_COUNT; ++i) {
    requests.push_back(std::make_unique<SentRequest>(upload("")));
  }
  ASSERT_TRUE(held.waitUntilHeld(IpcRequestWorkers::WORKER_COUNT));
  requests.push_back(std::make_unique<SentRequest>(upload("")));
  for (const auto& request : requests) EXPECT_EQ(request->reply(), BLOCKED);
  EXPECT_EQ(held.heldNow(), IpcRequestWorkers::WORKER_COUNT) << "answered while still being judged";

  const std::string judged = "no verdict within 1000 ms: it was still being judged";
  const std::string waited = "no verdict within 1000 ms: it waited for a worker";
  EXPECT_TRUE(loggedBlock(agent, judged)) << agent.log();
  EXPECT_TRUE(loggedBlock(agent, waited)) << agent.log();
  ASSERT_TRUE(agent.waitForRows(3));
  std::vector<std::string> reasons = unjudgedBlocks(agent);
  std::sort(reasons.begin(), reasons.end());
  EXPECT_EQ(reasons, (std::vector<std::string>{waited, judged, judged}));

  held.release();
  EXPECT_TRUE(qvp_test::waitUntil([&] { return countOf(agent.log(), "dropped: judged after its deadline") == 2; }))
      << agent.log();
  SentRequest later(upload(CARD));
  EXPECT_EQ(later.reply(), BLOCKED);
  SentRequest clean(upload(""));
  EXPECT_EQ(clean.reply(), ALLOWED) << "judged again once the workers are free";
}

// Requests that wait for a worker leave the connections to new ones: while
// two are judged and twelve wait, a fifteenth is judged too (clean, all are
// allowed: none is refused, or answered without its judgement).
TEST_F(RequestWorkers, WaitingRequestsLeaveTheConnectionsToNewOnes) {
  HeldUploads uploads(std::chrono::minutes(5));
  qvp_test::HeldJudgements& held = uploads.held;

  std::vector<std::unique_ptr<SentRequest>> requests;
  for (int i = 0; i < 15; ++i) {
    requests.push_back(std::make_unique<SentRequest>(upload("")));
    ASSERT_TRUE(requests.back()->waitUntilRead()) << "request " << i + 1;
    if (i + 1 == static_cast<int>(IpcRequestWorkers::WORKER_COUNT)) {
      ASSERT_TRUE(held.waitUntilHeld(i + 1));
    }
  }
  EXPECT_EQ(held.heldNow(), IpcRequestWorkers::WORKER_COUNT);
  held.release();
  for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i]->reply(), ALLOWED) << "request " << i + 1;
  EXPECT_EQ(uploads.agent.log().find("too many connections"), std::string::npos) << uploads.agent.log();
}

// Root's unanswered requests count, in memory or spooled, until their answers:
// with requests judged and waiting, the next one past the bound on what they
// hold together, or past the spools' share of their file system, is answered
// at once with a block, its own WARN line and the event of a block, while the
// others wait on for their judgements.
TEST_F(RequestWorkers, RequestsPastTheSpoolBudgetAreRefusedWithAVerdict) {
  if (geteuid() != 0) GTEST_SKIP() << "the proxy's requests are answered for root only";
  const size_t bound = 10 * MIB;
  const struct {
    const char* name;
    size_t rootLimit;
    const char* spoolFolderSize;  // a file system of its own for the spools; null: none
    std::string reason;
    std::string errorLine;  // what the log holds at ERROR besides; empty: nothing
  } cases[] = {
      {"root's unanswered requests over their bound", bound, nullptr,
       "the unanswered requests of its user would hold over " + std::to_string(bound) + " bytes", ""},
      {"the spools over half their file system's free space", qvp::IpcServer::ROOT_REQUEST_LIMIT, "20m",
       "the request could not be spooled", "the spools would take over half of its free space, errno: 28"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent agent;
    watchUploads(agent);
    qvp::IpcServer::setRootRequestLimitForTesting(c.rootLimit);
    std::unique_ptr<qvp_test::MountedVolume> spools;
    std::unique_ptr<qvp_test::EnvironmentSetting> spoolFolder;
    if (c.spoolFolderSize != nullptr) {
      spools = std::make_unique<qvp_test::MountedVolume>(agent.root.path("/spools"), c.spoolFolderSize);
      ASSERT_EQ(spools->refusal, "");
      spoolFolder = std::make_unique<qvp_test::EnvironmentSetting>("TMPDIR", spools->path.c_str());
    }
    ServedSocket socket(agent);
    qvp_test::HeldJudgements& held = qvp_test::heldJudgements();
    held.hold([](const std::string&) { return true; });

    // Two judged, one waiting: 9 MiB and some, spooled.
    std::vector<std::unique_ptr<RequestFile>> files;
    std::vector<std::unique_ptr<SentRequest>> requests;
    for (int i = 0; i < 4; ++i) {
      files.push_back(std::make_unique<RequestFile>());
      writeUpload(*files.back(), 3 * MIB, "");
    }
    for (int i = 0; i < 3; ++i) {
      requests.push_back(std::make_unique<SentRequest>(*files[i]));
      ASSERT_TRUE(requests.back()->waitUntilRead());
    }
    ASSERT_TRUE(held.waitUntilHeld(2));
    SentRequest next(*files[3]);
    EXPECT_EQ(next.reply(), BLOCKED);
    EXPECT_EQ(held.heldNow(), 2u) << "answered while the others were held";
    EXPECT_TRUE(loggedBlock(agent, c.reason)) << agent.log();
    if (!c.errorLine.empty()) {
      EXPECT_NE(agent.log().find("ERROR  request spool in '" + spools->path + "/' not written: " + c.errorLine),
                std::string::npos)
          << agent.log();
    }
    ASSERT_TRUE(agent.waitForRows(1));
    EXPECT_EQ(unjudgedBlocks(agent), std::vector<std::string>{c.reason});

    held.release();
    for (auto& request : requests) EXPECT_EQ(request->reply(), ALLOWED);
  }
}

// An upload whose very first bytes do not fit its user's budget is still read
// until its kind is known, and answered with a block, its line and its event,
// never closed with an empty reply: however little of the budget is left, and
// whether it arrives in one piece or many.
TEST_F(RequestWorkers, AnUploadPastTheBudgetFromItsFirstBytesIsAnsweredWithABlock) {
  if (geteuid() != 0) GTEST_SKIP() << "the proxy's requests are answered for root only";
  const size_t bound = 4 * MIB;
  Agent agent;
  watchUploads(agent);
  qvp::IpcServer::setRootRequestLimitForTesting(bound);
  ServedSocket socket(agent);
  qvp_test::HeldJudgements& held = qvp_test::heldJudgements();
  held.hold([](const std::string&) { return true; });

  // Held while judged: all of the budget but 1,000 bytes.
  RequestFile large;
  writeUpload(large, bound - 1000 - qvp_test::proxyRequest(uploadHeaders(), "").size() - 2, "");
  ASSERT_LE(large.size(), bound - 1000);
  SentRequest judged(large);
  ASSERT_TRUE(held.waitUntilHeld(1));

  const std::string reason = "the unanswered requests of its user would hold over " + std::to_string(bound) + " bytes";
  const size_t sizes[] = {4 * 1024, 70 * 1024, 2 * MIB};
  for (const size_t size : sizes) {
    SCOPED_TRACE(size);
    RequestFile file;
    writeUpload(file, size, "");
    SentRequest request(file);
    EXPECT_EQ(request.reply(), BLOCKED);
  }
  EXPECT_TRUE(loggedBlock(agent, reason)) << agent.log();
  ASSERT_TRUE(agent.waitForRows(3));
  EXPECT_EQ(unjudgedBlocks(agent), (std::vector<std::string>{reason, reason, reason}));
  held.release();
  EXPECT_EQ(judged.reply(), ALLOWED);
}

// An upload that cannot go on in a spool (its folder full, or read-only) is not
// held in memory instead: it is answered with a block once it ends, with an
// ERROR that names the folder and the errno, and the event of a block.
TEST_F(RequestWorkers, AnUploadThatCannotBeSpooledGetsAVerdict) {
  if (geteuid() != 0) GTEST_SKIP() << "the proxy's requests are answered for root only";
  const struct {
    const char* name;
    bool readOnly;
    std::string error;  // after "ERROR  request spool " and the folder
  } cases[] = {
      {"the folder is full", false, "not written: the spools would take over half of its free space, errno: 28"},
      {"the folder is read-only", true, "errno: 30, Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent agent;
    watchUploads(agent);
    qvp_test::MountedVolume spools(agent.root.path("/spools"), "4m");
    ASSERT_EQ(spools.refusal, "");
    if (c.readOnly) {
      ASSERT_TRUE(spools.makeReadOnly());
    } else {
      std::ofstream filler(spools.path + "/filler");
      filler << std::string(4 * MIB, 'f');
    }
    qvp_test::EnvironmentSetting spoolFolder("TMPDIR", spools.path.c_str());
    ServedSocket socket(agent);
    RequestFile file;
    writeUpload(file, 100 * MIB, "");
    ASSERT_TRUE(qvp_test::resetPeakMemory());
    const long before = qvp_test::statusKib("VmRSS");
    SentRequest request(file);
    EXPECT_EQ(request.reply(), BLOCKED);
    if (qvp_test::PEAK_MEMORY_IS_MEANINGFUL) {
      EXPECT_LT(qvp_test::statusKib("VmHWM") - before, 32 * 1024) << "KiB held for a 100 MiB upload";
    }
    const std::string reason = "the request could not be spooled";
    EXPECT_TRUE(loggedBlock(agent, reason)) << agent.log();
    const std::string log = agent.log();
    const size_t error = log.find("ERROR  request spool ");
    ASSERT_NE(error, std::string::npos) << log;
    const std::string line = log.substr(error, log.find('\n', error) - error);
    EXPECT_NE(line.find("'" + spools.path + "/'"), std::string::npos) << line;
    EXPECT_NE(line.find(c.error), std::string::npos) << line;
    ASSERT_TRUE(agent.waitForRows(1));
    EXPECT_EQ(unjudgedBlocks(agent), std::vector<std::string>{reason});
  }
}

// The clipboard text is judged off the IPC thread, as the proxy's uploads are:
// while its judgement is held, an upload is judged and answered.
TEST_F(RequestWorkers, ClipboardTextIsJudgedOffTheIpcThread) {
  Agent agent;
  agent.install({{cardPolicy("Uploads", cf::CONFIG_ACTION_BLOCK, networkChannel()), ""},
                 {cardPolicy("Clipboard", cf::CONFIG_ACTION_BLOCK, clipboardChannel()), ""}});
  ServedSocket socket(agent);
  const std::string clipboardMark = "\nappName: QVPCbAgent";
  qvp_test::HeldJudgements& held = qvp_test::heldJudgements();
  held.hold([&](const std::string& beginning) {
    return beginning.compare(0, clipboardMark.size(), clipboardMark) == 0;
  });

  SentRequest clipboard(clipboardMark + "\nsize: 40\n" + std::string(PROSE) + CARD);
  ASSERT_TRUE(held.waitUntilHeld(1)) << "judged on the IPC thread";
  SentRequest card(upload(CARD));
  EXPECT_EQ(card.reply(), BLOCKED);
  EXPECT_FALSE(clipboard.answeredWithin(0));
  held.release();
  EXPECT_EQ(clipboard.reply(), "block");
}

// Root's uploads past a bound are read to their end and answered with a block,
// its line and the event that says why, never closed unanswered: one over the
// single request's limit, one past root's limit of connections (its
// connections are bounded by what they hold, far above what the proxy opens),
// and ones past what root may have read over that limit, which wait for a slot.
TEST_F(RequestWorkers, RootsUploadsPastABoundAreAnsweredWithABlock) {
  if (geteuid() != 0) GTEST_SKIP() << "the proxy's requests are answered for root only";
  {
    SCOPED_TRACE("over the single request's limit");
    Agent agent;
    watchUploads(agent);
    qvp::IpcServer::setRootRequestLimitForTesting(4 * MIB);
    ServedSocket socket(agent);
    RequestFile file;
    writeUpload(file, 5 * MIB, "");
    SentRequest request(file);
    EXPECT_EQ(request.reply(), BLOCKED);
    const std::string reason = "it is over " + std::to_string(4 * MIB) + " bytes";
    EXPECT_TRUE(loggedBlock(agent, reason)) << agent.log();
    ASSERT_TRUE(agent.waitForRows(1));
    EXPECT_EQ(unjudgedBlocks(agent), std::vector<std::string>{reason});
  }
  qvp::IpcServer::setRootRequestLimitForTesting(qvp::IpcServer::ROOT_REQUEST_LIMIT);
  {
    SCOPED_TRACE("past root's limit of connections");
    Agent agent;
    watchUploads(agent);
    ServedSocket socket(agent);
    // Uploads still arriving hold their connections.
    const std::string whole = upload("");
    const std::string beginning = whole.substr(0, 200);
    std::vector<int> arriving;
    for (size_t i = 0; i < qvp::IpcServer::MAX_ROOT_CONNECTIONS; ++i) {
      const int fd = qvp_test::connectToUnixSocket(serviceSocket());
      ASSERT_GE(fd, 0);
      arriving.push_back(fd);
      ASSERT_EQ(send(fd, beginning.data(), beginning.size(), MSG_NOSIGNAL), static_cast<ssize_t>(beginning.size()));
    }
    for (const int fd : arriving) {
      ASSERT_TRUE(qvp_test::waitUntil([fd] {
        int unread = -1;
        return ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
      }));
    }
    SentRequest next(upload(""));
    EXPECT_EQ(next.reply(), BLOCKED);
    const std::string reason = "too many connections, " + std::to_string(qvp::IpcServer::MAX_ROOT_CONNECTIONS) + " open";
    EXPECT_TRUE(loggedBlock(agent, reason)) << agent.log();
    ASSERT_TRUE(agent.waitForRows(1));
    EXPECT_EQ(unjudgedBlocks(agent), std::vector<std::string>{reason});
    // Those within the limit are judged once they end.
    const std::string rest = whole.substr(beginning.size());
    for (size_t i = 0; i < arriving.size(); ++i) {
      const int fd = arriving[i];
      EXPECT_EQ(send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
      shutdown(fd, SHUT_WR);
      EXPECT_EQ(readReply(fd), ALLOWED) << "upload " << i + 1;
    }
  }
  {
    SCOPED_TRACE("past what root may have read over its limit");
    Agent agent;
    watchUploads(agent);
    ServedSocket socket(agent);
    const std::string whole = upload("");
    const std::string beginning = whole.substr(0, 200);
    const std::string rest = whole.substr(beginning.size());
    // Every connection root may have read at once, each still arriving.
    const size_t readAtOnce = qvp::IpcServer::MAX_ROOT_CONNECTIONS + qvp::IpcServer::CONNECTIONS_OVER_LIMIT_READ;
    std::vector<int> arriving;
    for (size_t i = 0; i < readAtOnce; ++i) {
      const int fd = qvp_test::connectToUnixSocket(serviceSocket());
      ASSERT_GE(fd, 0);
      arriving.push_back(fd);
      ASSERT_EQ(send(fd, beginning.data(), beginning.size(), MSG_NOSIGNAL), static_cast<ssize_t>(beginning.size()));
    }
    for (const int fd : arriving) {
      ASSERT_TRUE(qvp_test::waitUntil([fd] {
        int unread = -1;
        return ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
      }));
    }
    // Beyond them, whole uploads wait for a slot instead of being closed.
    std::vector<std::unique_ptr<SentRequest>> beyond;
    for (int i = 0; i < 3; ++i) beyond.push_back(std::make_unique<SentRequest>(upload("")));
    // Those read over the limit end, and are answered with a block; their
    // slots go to the uploads beyond, which are answered as they were.
    for (size_t i = qvp::IpcServer::MAX_ROOT_CONNECTIONS; i < arriving.size(); ++i) {
      const int fd = arriving[i];
      EXPECT_EQ(send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
      shutdown(fd, SHUT_WR);
      EXPECT_EQ(readReply(fd), BLOCKED) << "upload " << i + 1;
    }
    for (size_t i = 0; i < beyond.size(); ++i) EXPECT_EQ(beyond[i]->reply(), BLOCKED) << "beyond " << i + 1;
    for (size_t i = 0; i < qvp::IpcServer::MAX_ROOT_CONNECTIONS; ++i) {
      const int fd = arriving[i];
      EXPECT_EQ(send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
      shutdown(fd, SHUT_WR);
      EXPECT_EQ(readReply(fd), ALLOWED) << "upload " << i + 1;
    }
    // Read for their answers, every one: none was closed.
    const std::string log = agent.log();
    EXPECT_EQ(countOf(log, "connection refused"), countOf(log, "(read for its answer)")) << log;
  }
}

// A paste never waits behind uploads, nor behind the encrypted-USB
// application's file scans: while the workers of both are held with as many as
// they judge at once and more waiting, clipboard text is judged and answered.
TEST_F(RequestWorkers, ClipboardTextNeverWaitsBehindUploadsOrFileScans) {
  Agent agent;
  agent.install({{cardPolicy("Uploads", cf::CONFIG_ACTION_BLOCK, networkChannel()), ""},
                 {cardPolicy("Clipboard", cf::CONFIG_ACTION_BLOCK, clipboardChannel()), ""}});
  ServedSocket socket(agent);
  const std::string clipboardMark = "\nappName: QVPCbAgent";
  qvp_test::HeldJudgements& held = qvp_test::heldJudgements();
  held.hold([&](const std::string& beginning) { return beginning.compare(0, clipboardMark.size(), clipboardMark) != 0; });

  std::vector<std::unique_ptr<SentRequest>> others;
  for (size_t i = 0; i < IpcRequestWorkers::WORKER_COUNT + 2; ++i) {
    others.push_back(std::make_unique<SentRequest>(upload("")));
  }
  others.push_back(std::make_unique<SentRequest>("\nappName: Tovmira2\ncapScanRequest\npath: /Volumes/USB/a.txt\n"));
  ASSERT_TRUE(held.waitUntilHeld(IpcRequestWorkers::WORKER_COUNT + 1));
  SentRequest clean(clipboardMark + "\nsize: 40\n" + std::string(PROSE));
  EXPECT_EQ(clean.reply(), "allow");
  SentRequest card(clipboardMark + "\nsize: 40\n" + std::string(PROSE) + CARD);
  EXPECT_EQ(card.reply(), "block");
  held.release();
  for (auto& other : others) EXPECT_NE(other->reply(), "(no reply)");
}

// A late judgement's findings leave no block that the upload did not get:
// answered without it at its deadline (a block, with the event that says why),
// its card finding is stored once it comes as a reported one whose block was not
// applied.
TEST_F(RequestWorkers, ALateJudgementLeavesNoBlockOfItsOwn) {
  HeldUploads uploads(std::chrono::milliseconds(1000));
  Agent& agent = uploads.agent;
  SentRequest request(upload(CARD));
  ASSERT_TRUE(uploads.held.waitUntilHeld(1));
  EXPECT_EQ(request.reply(), BLOCKED);
  const std::string judged = "no verdict within 1000 ms: it was still being judged";
  ASSERT_TRUE(agent.waitForRows(1));
  EXPECT_EQ(unjudgedBlocks(agent), std::vector<std::string>{judged});

  uploads.held.release();
  ASSERT_TRUE(agent.waitForRows(2));
  EXPECT_EQ(agent.rows("event_type, event_data", "where file_type not like 'not-judged%'"),
            "28|block failed: verdict not applied: " + judged + "\n");
}

// Keeps the database connection's lock while it lives, as any open statement
// does: the events dispatcher can store nothing meanwhile.
class HeldDatabase {
 public:
  explicit HeldDatabase(qvp::DbConnection& db) : statement_(db.createStatement("select 1")) {}
  void release() { statement_.close(); }

 private:
  qvp::DbStatement statement_;
};

// A paste with many findings never holds its worker: its answer leaves when its
// judgement ends, while the findings wait to be stored (the events log is held
// meanwhile), the next paste is judged and answered, a stop takes no longer than
// its grace, and every finding of the judgements answered is stored once the
// log is free again, in one transaction or spilled.
TEST_F(RequestWorkers, APasteWithManyFindingsNeverHoldsItsWorker) {
  const size_t cards = 5000;
  std::string text = "Cards of the quarter:\n";
  for (size_t i = 0; i < cards; ++i) text += std::string(CARD) + "\n";
  const std::string clipboardMark = "\nappName: QVPCbAgent";
  Agent agent;
  agent.install({{cardPolicy("Clipboard", cf::CONFIG_ACTION_REPORT, clipboardChannel(cf::CONFIG_ACTION_REPORT)), ""}});
  auto socket = std::make_unique<ServedSocket>(agent);
  auto held = std::make_unique<HeldDatabase>(agent.context->database());

  SentRequest paste(clipboardMark + "\nsize: " + std::to_string(text.size()) + "\n" + text);
  EXPECT_TRUE(paste.answeredWithin(60000)) << "answered only once its findings were stored";
  EXPECT_EQ(paste.reply(), "allow");
  SentRequest next(clipboardMark + "\nsize: 40\n" + std::string(PROSE));
  EXPECT_TRUE(next.answeredWithin(60000)) << "the worker was still held";
  EXPECT_EQ(next.reply(), "allow");

  const auto stopping = std::chrono::steady_clock::now();
  socket.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, IpcRequestWorkers::STOP_GRACE + std::chrono::seconds(30));
  held->release();
  EXPECT_TRUE(qvp_test::waitUntil([&] { return countOf(agent.rows("event_id"), "\n") >= cards; }, 120000))
      << countOf(agent.rows("event_id"), "\n") << " of " << cards;
}

// The verdict deadline runs from the request's arrival: a request that took
// longer than the deadline to arrive is answered without a judgement as soon as
// it is taken, and its answer says that it arrived after its deadline.
TEST(IpcRequestWorkersDeadline, RunsFromTheRequestsArrival) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  std::atomic<bool> release{false};
  {
    IpcRequestWorkers workers(
        [&](const qvp::IpcHandOff&, std::string& reply) {
          qvp_test::waitUntil([&] { return release.load(); }, 60000);
          reply = "judged";
          return true;
        },
        [](const qvp::IpcHandOff&, const std::string& reason) { return "unjudged: " + reason; }, 1);
    auto request = std::make_unique<qvp::IpcHandOff>(ends[0], qvp::IpcPeer{}, "request", std::chrono::seconds(10));
    request->setArrival(std::chrono::steady_clock::now() - IpcRequestWorkers::VERDICT_DEADLINE - std::chrono::seconds(1));
    const auto taken = std::chrono::steady_clock::now();
    workers.take(std::move(request));
    const std::string reply = readReply(ends[1]);
    EXPECT_LT(std::chrono::steady_clock::now() - taken, IpcRequestWorkers::VERDICT_DEADLINE / 2)
        << "its deadline ran from its hand-off";
    EXPECT_EQ(reply, "unjudged: no verdict within 30000 ms: it arrived after its deadline");
    release = true;
  }
}

// A stop does not wait for a long judgement: past the grace the request is
// answered without it, and the judgement's scans are told to stop (a scan
// that looks at its stop order ends then).
TEST(IpcRequestWorkersStop, AJudgementUnderWayIsAnsweredWithoutItAndToldToStop) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  std::atomic<bool> judging{false};
  std::atomic<bool> stopOrdered{false};
  auto workers = std::make_unique<IpcRequestWorkers>(
      [&](const qvp::IpcHandOff&, std::string& reply) {
        judging = true;
        const std::atomic<bool>* stop = IpcRequestWorkers::judgementStopOrder();
        stopOrdered = stop != nullptr && qvp_test::waitUntil([stop] { return stop->load(); }, 60000);
        reply = "judged";
        return true;
      },
      [](const qvp::IpcHandOff&, const std::string& reason) { return "unjudged: " + reason; }, 1);
  workers->take(std::make_unique<qvp::IpcHandOff>(ends[0], qvp::IpcPeer{}, "request", std::chrono::seconds(10)));
  ASSERT_TRUE(qvp_test::waitUntil([&] { return judging.load(); }));
  const auto start = std::chrono::steady_clock::now();
  workers.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(stopOrdered.load());
  EXPECT_LT(took, IpcRequestWorkers::STOP_GRACE + std::chrono::seconds(20));
  EXPECT_EQ(readReply(ends[1]), "unjudged: the agent is stopping");
}

}  // namespace
