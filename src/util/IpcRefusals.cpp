#include "src/util/IpcRefusals.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "src/util/Logger.h"

namespace qvp {

namespace {

using Clock = std::chrono::steady_clock;

const std::chrono::milliseconds DEFAULT_INTERVAL(60000);
std::atomic<long long> g_intervalMs{DEFAULT_INTERVAL.count()};

struct UserRefusals {
  Clock::time_point since;  // of the last line that named this user
  unsigned long counted = 0;
};

struct UserRequestLines {
  Clock::time_point since;  // the start of the interval
  unsigned long logged = 0;
  unsigned long counted = 0;
};

std::mutex g_mutex;
std::map<uid_t, UserRefusals> g_users;
std::map<uid_t, UserRequestLines> g_requestLines;
IpcRefusalSummaryHandler g_summaryHandler;

// The summaries logged under the lock, told to the handler once it is free.
using Summaries = std::vector<std::pair<uid_t, unsigned long>>;

void tellSummaries(const Summaries& summaries) {
  if (summaries.empty()) return;
  IpcRefusalSummaryHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    handler = g_summaryHandler;
  }
  if (!handler) return;
  for (const auto& summary : summaries) handler(summary.first, summary.second);
}

std::atomic<long long> g_clockOffsetMs{0};

Clock::time_point limiterNow() { return Clock::now() + std::chrono::milliseconds(g_clockOffsetMs.load()); }

std::chrono::milliseconds interval() { return std::chrono::milliseconds(g_intervalMs.load()); }

void logSummary(uid_t uid, const UserRefusals& user, Summaries& summaries) {
  QLOG_WARN("requests refused for peer uid: %u: %lu more refusals in the last %lld s", static_cast<unsigned>(uid),
            user.counted, static_cast<long long>(interval().count() / 1000));
  summaries.emplace_back(uid, user.counted);
}

void logRequestLinesSummary(uid_t uid, const UserRequestLines& lines) {
  QLOG_INFO("requests answered for peer uid: %u: %lu more requests in the last %lld s, not logged one by one",
            static_cast<unsigned>(uid), lines.counted, static_cast<long long>(interval().count() / 1000));
}

}  // namespace

bool ipcRefusalIsLogged(uid_t uid) {
  if (interval().count() <= 0) return true;
  const Clock::time_point now = limiterNow();
  Summaries summaries;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto found = g_users.find(uid);
    if (found == g_users.end()) {
      g_users[uid].since = now;
      return true;
    }
    UserRefusals& user = found->second;
    if (now - user.since < interval()) {
      ++user.counted;
      return false;
    }
    // Due: the summary goes first, and this refusal starts a new interval.
    if (user.counted != 0) logSummary(uid, user, summaries);
    user.since = now;
    user.counted = 0;
  }
  tellSummaries(summaries);
  return true;
}

void setIpcRefusalSummaryHandler(IpcRefusalSummaryHandler handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_summaryHandler = std::move(handler);
}

bool ipcRequestLinesAreLogged(uid_t uid) {
  if (uid == 0 || interval().count() <= 0) return true;
  const Clock::time_point now = limiterNow();
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = g_requestLines.find(uid);
  if (found == g_requestLines.end()) found = g_requestLines.emplace(uid, UserRequestLines{now, 0, 0}).first;
  UserRequestLines& lines = found->second;
  if (now - lines.since >= interval()) {
    if (lines.counted != 0) logRequestLinesSummary(uid, lines);
    lines = UserRequestLines{now, 0, 0};
  }
  if (lines.logged < REQUEST_LINES_PER_INTERVAL) {
    ++lines.logged;
    return true;
  }
  ++lines.counted;
  return false;
}

long long logDueIpcRefusalSummaries() {
  const Clock::time_point now = limiterNow();
  long long nextMs = -1;
  Summaries summaries;
  std::unique_lock<std::mutex> lock(g_mutex);
  for (auto entry = g_requestLines.begin(); entry != g_requestLines.end();) {
    UserRequestLines& lines = entry->second;
    const Clock::time_point due = lines.since + interval();
    if (due > now) {
      if (lines.counted != 0) {
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
        nextMs = nextMs < 0 ? left : std::min(nextMs, left);
      }
      ++entry;
      continue;
    }
    if (lines.counted != 0) logRequestLinesSummary(entry->first, lines);
    entry = g_requestLines.erase(entry);
  }
  for (auto entry = g_users.begin(); entry != g_users.end();) {
    UserRefusals& user = entry->second;
    const Clock::time_point due = user.since + interval();
    if (due > now) {
      if (user.counted != 0) {
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
        nextMs = nextMs < 0 ? left : std::min(nextMs, left);
      }
      ++entry;
      continue;
    }
    if (user.counted == 0) {
      // A quiet interval: the next refusal has its own line.
      entry = g_users.erase(entry);
      continue;
    }
    logSummary(entry->first, user, summaries);
    user.since = now;
    user.counted = 0;
    ++entry;
  }
  lock.unlock();
  tellSummaries(summaries);
  return nextMs;
}

namespace {

// Whether the refusals of user `uid` are being counted now: one was logged
// within the interval.
bool refusalsAreCounted(uid_t uid) {
  if (interval().count() <= 0) return false;
  const Clock::time_point now = limiterNow();
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_users.find(uid);
  return found != g_users.end() && now - found->second.since < interval();
}

thread_local IpcRequestRefusals* t_request = nullptr;

}  // namespace

IpcRequestRefusals::IpcRequestRefusals(uid_t uid) : uid_(uid), outer_(t_request) { t_request = this; }

IpcRequestRefusals::~IpcRequestRefusals() {
  if (!refusalCounted()) logHeldLine();
  t_request = outer_;
}

void IpcRequestRefusals::logFirstLine(const std::function<void()>& log) {
  if (refusalsAreCounted(uid_)) {
    heldLine_ = log;
  } else {
    log();
  }
}

void IpcRequestRefusals::logHeldLine() {
  if (!heldLine_) return;
  const std::function<void()> line = std::move(heldLine_);
  heldLine_ = nullptr;
  line();
}

bool ipcRequestRefusalIsLogged() {
  IpcRequestRefusals* request = t_request;
  if (request == nullptr) return true;
  if (!request->decided_) {
    request->decided_ = true;
    request->logged_ = ipcRefusalIsLogged(request->uid_);
    if (request->logged_) request->logHeldLine();
  }
  return request->logged_;
}

void advanceIpcRefusalClockForTesting(std::chrono::milliseconds offset) { g_clockOffsetMs += offset.count(); }

void setIpcRefusalIntervalForTesting(std::chrono::milliseconds value) {
  g_intervalMs = value.count();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_users.clear();
  g_requestLines.clear();
}

}  // namespace qvp
