#include "src/base/ipc/IpcConnections.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/base/ipc/IpcServer.h"
#include "src/util/ProgramLocation.h"
#include "support/ChildProcess.h"
#include "support/PeakMemory.h"
#include "support/WaitUntil.h"
#include "tests/base/ipc/AgentHarness.h"
#include "tests/base/ipc/IpcTestSupport.h"

namespace {

using namespace ipc_test;
using qvp::IpcServer;

// Clients cut off at their deadline get the short time-out; the long one leaves
// those that send much room to do so on a busy machine (none of them waits for it).
const std::chrono::milliseconds SHORT(500);
const std::chrono::milliseconds LONG(30000);
const uid_t NOBODY = 65534;
const size_t MIB = size_t{1} << 20;
// Within the console user's cap of 64 MiB.
const size_t LARGE_REQUEST = 64 * MIB - 4096;
const char PROXY_REQUEST[] = "rizeze auth_req\r\nPOST https://files.example.com/upload HTTP/1.1\r\n";

// A local program that misuses the service socket, run as the user id given
// (when not 0). The mode says how:
//   flood SIZE      sends SIZE bytes as long as the server takes them, then asks
//                   for the reply: "stopped early", or "sent all, reply N"
//   trickle         sends a byte every 200 ms: "closed after MS"
//   silent N        opens N connections and sends nothing: "closed N after MS..."
//   hold TEXT       sends TEXT without ending it: "closed after MS"
//   ask TEXT        sends TEXT and reads the reply: "reply:REPLY"
//   unread SIZE     asks with SIZE bytes and never reads the reply: "closed after MS"
//   share N SMALL BIG  sends SMALL bytes (at most a MiB) on N - 1 connections,
//                   then BIG on one more, then ends the first: "refused R served S"
//   exec PROGRAM TEXT  becomes PROGRAM once connected, which sends TEXT
//   loop N          connects N times, one after the other, each until the
//                   server closes it: "done N"
//   large HEAD SIZE TAIL  sends HEAD, 'x' up to SIZE bytes in all, then TAIL
//                   (HEAD and TAIL with Python escapes) and reads the reply:
//                   "reply:REPLY"
// MS counts from when the client connected (trickle, silent) or ended its
// sending (hold, unread).
const char PYTHON_ADVERSARY[] = R"(
import os, select, socket, sys, time
path, uid, mode, arguments = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
if uid != 0:
    os.setgroups([])
    os.setgid(uid)
    os.setuid(uid)
PIECE = memoryview(b"x" * (1 << 20))

def connect():
    # A listen backlog that is full for a moment is waited out, as a client
    # of the library does.
    deadline = time.monotonic() + 10
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(10)
        try:
            s.connect(path)
            return s
        except BlockingIOError:
            s.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.01)

def closed(s):
    ready, _, _ = select.select([s], [], [], 0)
    if not ready:
        return False
    try:
        return s.recv(65536, socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True

def milliseconds_since(start):
    return int((time.monotonic() - start) * 1000)

def wait_closed(sockets, start):
    times = [None] * len(sockets)
    while None in times and time.monotonic() - start < 10:
        waiting = [s for s, t in zip(sockets, times) if t is None]
        ready, _, _ = select.select(waiting, [], [], 0.05)
        for s in ready:
            if closed(s):
                times[sockets.index(s)] = milliseconds_since(start)
    return times

def read_reply(s):
    pieces = []
    while True:
        piece = s.recv(1 << 20)
        if not piece:
            return b"".join(pieces)
        pieces.append(piece)

if mode == "flood":
    size, sent = int(arguments[0]), 0
    s = connect()
    try:
        while sent < size:
            sent += s.send(PIECE[:min(len(PIECE), size - sent)])
        s.shutdown(socket.SHUT_WR)
        print("sent all, reply", len(read_reply(s)))
    except OSError:
        print("stopped early")
elif mode == "trickle":
    s = connect()
    start = time.monotonic()
    while time.monotonic() - start < 10:
        try:
            s.send(b"x")
        except OSError:
            break
        select.select([s], [], [], 0.2)
        if closed(s):
            break
    print("closed after", milliseconds_since(start))
elif mode == "silent":
    sockets = [connect() for _ in range(int(arguments[0]))]
    times = wait_closed(sockets, time.monotonic())
    print("closed", len([t for t in times if t is not None]), "after", *sorted(t for t in times if t is not None))
elif mode == "hold":
    s = connect()
    s.sendall(arguments[0].encode())
    closed_after = wait_closed([s], time.monotonic())[0]
    print("closed after", "never" if closed_after is None else closed_after)
elif mode == "ask":
    s = connect()
    s.sendall(arguments[0].encode())
    s.shutdown(socket.SHUT_WR)
    print("reply:" + read_reply(s).decode())
elif mode == "unread":
    s = connect()
    s.sendall(b"x" * int(arguments[0]))
    s.shutdown(socket.SHUT_WR)
    start = time.monotonic()
    hang_up = select.poll()
    hang_up.register(s, 0)
    print("closed after", milliseconds_since(start) if hang_up.poll(10000) else "never")
elif mode == "share":
    count, small, big = int(arguments[0]), int(arguments[1]), int(arguments[2])
    sockets = [connect() for _ in range(count)]
    for s in sockets[:-1]:
        s.sendall(PIECE[:small])
    sent, refused = 0, 0
    try:
        while sent < big:
            sent += sockets[-1].send(PIECE[:min(len(PIECE), big - sent)])
        sockets[-1].shutdown(socket.SHUT_WR)
    except OSError:
        refused = 1
    served = 0
    for s in sockets[:-1]:
        try:
            s.shutdown(socket.SHUT_WR)
            if len(read_reply(s)) == small:
                served += 1
        except OSError:
            pass
    print("refused", refused, "served", served)
elif mode == "loop":
    for _ in range(int(arguments[0])):
        s = connect()
        try:
            s.sendall(b"x")
            s.shutdown(socket.SHUT_WR)
            read_reply(s)
        except OSError:
            pass
        s.close()
    print("done", arguments[0])
elif mode == "large":
    head = arguments[0].encode().decode("unicode_escape").encode()
    tail = arguments[2].encode().decode("unicode_escape").encode()
    size = int(arguments[1])
    s = connect()
    s.sendall(head)
    left = size - len(head) - len(tail)
    while left > 0:
        left -= s.send(PIECE[:min(len(PIECE), left)])
    s.sendall(tail)
    s.shutdown(socket.SHUT_WR)
    print("reply:" + read_reply(s).decode())
elif mode == "exec":
    s = connect()
    s.setblocking(True)
    os.set_inheritable(s.fileno(), True)
    os.execv(arguments[0], [arguments[0], str(s.fileno()), arguments[1]])
sys.stdout.flush()
)";

// Root asking the service socket every 100 ms while the object lives, as the
// network-DLP proxy does while others misuse the socket.
class RootClient {
 public:
  struct Record {
    int asked = 0;
    int unanswered = 0;
    std::chrono::milliseconds slowest{0};
  };

  RootClient() : thread_([this] { run(); }) {}
  ~RootClient() {
    stop_ = true;
    thread_.join();
  }
  RootClient(const RootClient&) = delete;
  RootClient& operator=(const RootClient&) = delete;

  // What happened since the last call.
  Record takeRecord() {
    std::lock_guard<std::mutex> lock(mutex_);
    const Record taken = record_;
    record_ = Record();
    return taken;
  }
  int askedSoFar() const { return asked_; }

 private:
  void run() {
    while (!stop_) {
      const auto start = std::chrono::steady_clock::now();
      std::string reply;
      const int error = IpcServer::sendRequestToIpcServer(IpcServer::Service, ROOT_QUESTION, sizeof(ROOT_QUESTION) - 1,
                                                          &reply);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++record_.asked;
        if (error != 0 || reply != reversed(ROOT_QUESTION)) ++record_.unanswered;
        record_.slowest = std::max(record_.slowest, took);
      }
      ++asked_;
      std::this_thread::sleep_until(start + std::chrono::milliseconds(100));
    }
  }

  std::mutex mutex_;
  Record record_;
  std::atomic<int> asked_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Whether a WARN line of `log` refuses the peer with user id `uid` for `reason`.
bool hasRefusal(const std::string& log, uid_t uid, const std::string& reason) {
  std::istringstream lines(log);
  std::string line;
  const std::string peer = "peer uid: " + std::to_string(uid);
  while (std::getline(lines, line)) {
    const size_t at = line.find(peer);
    if (line.find(" WARN ") == std::string::npos || at == std::string::npos) continue;
    const char after = line[at + peer.size()];
    if ((after == ',' || after == ':') && line.find(": " + reason, at) != std::string::npos) return true;
  }
  return false;
}

class IpcBounds : public IpcTest {};

// Local programs that send too much, too slowly, too often, or what only root
// may send: each is cut off with a WARN line that names it and why, while root
// keeps being answered within about a second (more on a slower machine or
// build, as its unloaded answers show).
TEST_F(IpcBounds, MisbehavingClientsAreCutOffWhileRootIsServed) {
  setConsoleUser(CONSOLE_USER);
  openRootToOtherUsers();
  const std::string sslsplit = qvp::getProgramPath() + "sslsplit";
  ASSERT_EQ(access(sslsplit.c_str(), X_OK), 0) << sslsplit << " is built with the tests";

  const long short_ = static_cast<long>(SHORT.count());
  const std::string tooSlow = "too slow, not ended within " + std::to_string(short_) + " ms";
  const struct {
    const char* name;
    std::chrono::milliseconds timeout;
    uid_t uid;
    std::vector<std::string> arguments;
    std::string refusal;     // in a WARN line naming the peer's uid; empty: none
    std::string output;      // how what the client prints begins
    std::string handled;     // the request the handler got
    size_t timesHandled;     // how many times
    long peakRiseMib;        // the server's peak memory rises by less than this; 0: unchecked
    long closedFromMs = -1;  // bounds of "closed after MS"
    long closedBeforeMs = -1;
    bool agentHandles = false;  // the daemon's own handler answers, not the test's
  } cases[] = {
      {"another user sends 1 GiB", LONG, NOBODY, {"flood", std::to_string(1024 * MIB)},
       "neither root nor the console user", "stopped early\n", "", 0, 16},
      {"the console user sends 65 MiB", LONG, CONSOLE_USER, {"flood", std::to_string(65 * MIB)},
       "too large, over 67108864 bytes", "", "", 0, 0},
      {"the console user's requests together pass 64 MiB", LONG, CONSOLE_USER,
       {"share", "8", std::to_string(MIB), std::to_string(63 * MIB)},
       "too large, the user's unfinished requests over 67108864 bytes", "refused 1 served 7\n", std::string(MIB, 'x'),
       7, 0},
      {"the console user sends a byte every 200 ms", SHORT, CONSOLE_USER, {"trickle"}, tooSlow, "closed after ", "", 0,
       16, short_ - 50, short_ + 3000},
      {"the console user holds nine silent connections", SHORT, CONSOLE_USER, {"silent", "9"},
       "too many connections, 8 open", "closed 9 after ", "", 0, 16},
      // 8 served, 32 read past them, 8 waiting for a slot within the time-out.
      {"the console user holds fifty silent connections", SHORT, CONSOLE_USER, {"silent", "50"},
       "too many connections, 40 open, 8 waiting for a slot", "closed 50 after ", "", 0, 16},
      {"the console user asks for a proxy verdict", LONG, CONSOLE_USER, {"hold", PROXY_REQUEST},
       "proxy request not from root", "closed after ", "", 0, 16, 0, 1000},
      {"root asks for a proxy verdict", LONG, 0, {"ask", PROXY_REQUEST}, "",
       "reply:" + reversed(PROXY_REQUEST) + "\n", PROXY_REQUEST, 1, 16},
      {"the console user's client becomes sslsplit", LONG, CONSOLE_USER, {"exec", sslsplit, PROXY_REQUEST},
       "proxy request not from root", "reply:\n", "", 0, 16},
      {"the console user does not read its reply", SHORT, CONSOLE_USER, {"unread", std::to_string(MIB / 2)},
       "too slow, not read within " + std::to_string(short_) + " ms", "closed after ", std::string(MIB / 2, 'x'), 1,
       0, short_ - 100, short_ + 3000},
      // Requests within the cap that the daemon's handlers once multiplied:
      // each command bounds its own fields before it acts.
      {"the console user sends a malformed encrypted-USB report of 64 MiB", LONG, CONSOLE_USER,
       {"large", "\\nappName: Tovmira2\\nftOpId: 9\\nfileName1: ", std::to_string(LARGE_REQUEST),
        "\\nfileName2: /tmp/b\\n"},
       "", "reply:\n", "(" + std::to_string(LARGE_REQUEST) + " bytes)", 1, 200, -1, -1, true},
      {"the console user sends settings values of 64 MiB", LONG, CONSOLE_USER,
       {"large", "SET:NOTIFIER:SETTINGS:E-7|", std::to_string(LARGE_REQUEST), "|ann@example.org|Finance"},
       "", "reply:0\n", "(" + std::to_string(LARGE_REQUEST) + " bytes)", 1, 200, -1, -1, true},
      {"the console user asks to start the encrypted-USB application with a serial of 64 MiB", LONG, CONSOLE_USER,
       {"large", "PUT:COPY_TV2:1:1921:21863:", std::to_string(LARGE_REQUEST), ""},
       "", "reply:0\n", "(" + std::to_string(LARGE_REQUEST) + " bytes)", 1, 200, -1, -1, true},
  };
  // What each refused command logs, and what its log line may hold at most.
  const std::vector<std::string> fieldRefusals = {
      "Tovmira2 report refused: field fileName1 over 65536 bytes",
      "SET:NOTIFIER:SETTINGS refused: field user.phone over 4096 bytes",
      "PUT:COPY_TV2 refused: field serial over 4096 bytes"};
  // The daemon's context under this test's root, for the rows its handler answers.
  root.writeFile(agent_test::SETTINGS_FILE, std::string("filter_ql=") + qvp_test::ALL_EVENT_TYPES + "\n");
  agent_test::EmptyDiscoveryCache discoveryCache;
  qvp::QvpContext agentContext;
  agentContext.eventsLog().setHashSource(discoveryCache.source());

  ServerRecord record;
  ServedSocket served(record);
  ASSERT_TRUE(served.started());
  // Root's answer while nothing else is served, on this machine and build: the
  // bound on root's answers below scales with it, so that a slow build or a
  // busy machine is not taken for a server that holds root up.
  std::chrono::milliseconds unloaded{0};
  for (int ask = 0; ask < 10; ++ask) {
    const auto start = std::chrono::steady_clock::now();
    std::string reply;
    ASSERT_EQ(sendToService(ROOT_QUESTION, &reply), 0);
    unloaded = std::max(unloaded, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start));
  }
  const long long rootBoundMs = 1000 + 100 * static_cast<long long>(unloaded.count());
  RootClient rootClient;
  size_t fieldRefusal = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IpcServer::setTimeoutForTesting(c.timeout);
    record.agentContext = c.agentHandles ? static_cast<void*>(&agentContext) : nullptr;
    const size_t logBefore = root.logText().size();
    const size_t requestsBefore = record.requestCount();
    ASSERT_TRUE(qvp_test::resetPeakMemory());
    const long memoryBefore = qvp_test::statusKib("VmRSS");
    rootClient.takeRecord();
    const int askedBefore = rootClient.askedSoFar();

    std::vector<std::string> arguments = {"-c", PYTHON_ADVERSARY, root.path(SERVICE_SOCKET), std::to_string(c.uid)};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    qvp_test::ChildProcess client(PYTHON, arguments);
    ASSERT_EQ(client.waitForExit(20000), 0) << client.output();
    // Root asks at least once more while this case's connections were served.
    ASSERT_TRUE(qvp_test::waitUntil([&] { return rootClient.askedSoFar() >= askedBefore + 2; }));

    const std::string output = client.output();
    EXPECT_EQ(output.compare(0, c.output.size(), c.output), 0) << output;
    if (c.closedFromMs >= 0 && output.size() >= c.output.size()) {
      const char* number = output.c_str() + c.output.size();
      char* numberEnd = nullptr;
      const long closedAfter = std::strtol(number, &numberEnd, 10);
      EXPECT_NE(numberEnd, number) << output;
      EXPECT_GE(closedAfter, c.closedFromMs) << output;
      EXPECT_LT(closedAfter, c.closedBeforeMs) << output;
    }
    const std::string log = root.logText().substr(logBefore);
    if (!c.refusal.empty()) {
      EXPECT_TRUE(hasRefusal(log, c.uid, c.refusal)) << log;
    } else if (!c.agentHandles) {
      // The daemon's own commands refuse their fields below, not the peer.
      EXPECT_FALSE(logHasLine("WARN", "refused", &log)) << log;
    }
    const std::vector<std::string> handled = record.requestsSince(requestsBefore, ROOT_QUESTION);
    EXPECT_EQ(handled.size(), c.timesHandled);
    for (const std::string& request : handled) EXPECT_TRUE(request == c.handled) << request.size() << " bytes";
    // A sanitizer's allocator holds memory of its own.
    if (c.peakRiseMib > 0 && qvp_test::PEAK_MEMORY_IS_MEANINGFUL) {
      EXPECT_LT(qvp_test::statusKib("VmHWM") - memoryBefore, c.peakRiseMib * 1024) << "KiB";
    }
    if (c.agentHandles) {
      EXPECT_TRUE(logHasLine("WARN", fieldRefusals[fieldRefusal++], &log)) << log.substr(0, 4096);
      EXPECT_LT(log.size(), size_t{64} << 10) << "no line holds the request whole";
      EXPECT_EQ(root.readFile(agent_test::SETTINGS_FILE).find("xxxx"), std::string::npos) << "nothing stored";
    }

    const RootClient::Record asked = rootClient.takeRecord();
    EXPECT_EQ(asked.unanswered, 0) << "of " << asked.asked;
    EXPECT_LT(asked.slowest.count(), rootBoundMs) << "unloaded: " << unloaded.count() << " ms";
  }
  EXPECT_EQ(served.stop(), 0);
}

// Lines of `log` that name the refused peer `uid`.
size_t refusalLinesOf(const std::string& log, uid_t uid) {
  std::istringstream lines(log);
  std::string line;
  size_t count = 0;
  while (std::getline(lines, line)) {
    if (line.find(" WARN ") != std::string::npos && line.find("peer uid: " + std::to_string(uid)) != std::string::npos)
      ++count;
  }
  return count;
}

// A user who connects in a loop cannot flood the log: their first refusal has
// its line, the rest are counted and told once a minute.
TEST_F(IpcBounds, RefusalsOfOneUserAreLoggedOnceAMinute) {
  setConsoleUser(CONSOLE_USER);
  openRootToOtherUsers();
  qvp::setIpcRefusalIntervalForTesting(std::chrono::minutes(1));
  ServerRecord record;
  ServedSocket served(record);
  ASSERT_TRUE(served.started());
  const struct {
    const char* name;
    int connections;
    std::chrono::minutes before;  // the clock moved on before the connections
    size_t lines;                // refusal lines of the user since the step began
    std::string summary;         // in one of them
  } steps[] = {
      {"another user connects 300 times", 300, std::chrono::minutes(0), 1, ""},
      {"a minute later one line counts the rest", 0, std::chrono::minutes(1), 1,
       "requests refused for peer uid: 65534: 299 more refusals in the last 60 s"},
      {"after a quiet minute the next refusal has its own line", 1, std::chrono::minutes(1), 1,
       "connection refused for peer uid: 65534"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const size_t logBefore = root.logText().size();
    qvp::advanceIpcRefusalClockForTesting(step.before);
    if (step.connections > 0) {
      qvp_test::ChildProcess client(PYTHON, {"-c", PYTHON_ADVERSARY, root.path(SERVICE_SOCKET),
                                             std::to_string(NOBODY), "loop", std::to_string(step.connections)});
      ASSERT_EQ(client.waitForExit(60000), 0) << client.output();
      EXPECT_EQ(client.output(), "done " + std::to_string(step.connections) + "\n");
    }
    // Root's question wakes the serving loop, which logs what is due.
    std::string reply;
    ASSERT_EQ(sendToService(ROOT_QUESTION, &reply), 0);
    if (!step.summary.empty()) {
      EXPECT_TRUE(qvp_test::waitUntil([&] { return logHasLine("WARN", step.summary); })) << root.logText();
    }
    const std::string log = root.logText().substr(logBefore);
    EXPECT_EQ(refusalLinesOf(log, NOBODY), step.lines) << log;
    EXPECT_LT(log.size(), size_t{2048});
  }
  EXPECT_EQ(served.stop(), 0);
}

}  // namespace
