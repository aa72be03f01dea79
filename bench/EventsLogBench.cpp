// The events log storing the notifier's user information (type 43), 1,000 events
// per iteration, each committed on its own as the agent acknowledges it, in a
// private root on a memory file system (/dev/shm, else /tmp), so that the
// database's own work is measured rather than the disk's. Reported as events per
// second; the agent needs at least 2,000.
//
// Beside it, the rows of content findings (type 28, as the events dispatcher
// stores them) one by one, each its own commit, and batched, 1,000 in one
// transaction as the dispatcher stores a judgement's findings or a spill's
// chunk: reported as rows per second each.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/ScratchFolder.h"
#include "src/base/events/Event.h"
#include "src/base/events/EventParameters.h"
#include "src/base/events/EventTypes.h"
#include "src/base/events/EventsLog.h"
#include "fsevent/FsEvent.h"
#include "src/base/QvpContext.h"
#include "src/db/DbConnection.h"

namespace {

const int EVENTS_PER_ITERATION = 1000;

// The agent's context below a fresh root that keeps every type-43 and type-28
// event.
struct MemoryRoot {
  MemoryRoot() {
    dir = qvp_bench::memoryScratchFolder("eventsbench");
    if (dir.empty()) return;
    setenv("QVP_ROOT", dir.c_str(), 1);
    std::filesystem::create_directories(dir + "/private/etc/qvp");
    std::ofstream(dir + "/private/etc/qvp/options.ini") << "filter_ql=28,43\n";
    context.reset(new qvp::QvpContext);
  }
  ~MemoryRoot() {
    context.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
    unsetenv("QVP_ROOT");
  }

  std::string dir;
  std::unique_ptr<qvp::QvpContext> context;
};

void BM_EventsLogAddEventCommittedEach(benchmark::State& state) {
  MemoryRoot root;
  if (!root.context || !root.context->database().isConnected()) {
    state.SkipWithError("no private root with a database");
    return;
  }
  qvp::EventsLog& log = root.context->eventsLog();
  qvp::EventParameters parameters;
  parameters.set("user.employeeId", "E-1024");
  parameters.set("user.phone", "+41 55 000 00 00");
  parameters.set("user.email", "ann@example.org");
  parameters.set("user.team", "Finance");
  int64_t stored = 0;
  int64_t failed = 0;
  for (auto _ : state) {
    for (int event = 0; event < EVENTS_PER_ITERATION; ++event) {
      const long long id = log.addEvent(qvp::Event(qvp::EVENT_USER_INFORMATION, &parameters));
      if (id > 0) {
        ++stored;
      } else {
        ++failed;
      }
    }
  }
  state.counters["events"] = benchmark::Counter(static_cast<double>(stored), benchmark::Counter::kIsRate);
  state.counters["failed"] = static_cast<double>(failed);
  // Each event is its own transaction only while none is open around it.
  state.counters["open_transactions"] = static_cast<double>(root.context->database().transactionDepth());
}

// One content finding as the dispatcher hands it to the events log: a file
// that is read for nothing (its hash came with it), a masked card number.
struct StoredFinding {
  StoredFinding() {
    file.path = "/Users/ann/Cards of the quarter.txt";
    file.eventType = qvp::EVENT_CONTENT_THREAT_REPORTED;
    file.withholdContent();
    file.setFileSize(380000);
    finding.threatName = "credit-card/visa";
    finding.matchedText = "4111111XXXXXXXXX";
    finding.processName = "Safari";
    finding.policyName = "Cards";
    finding.ruleName = "VISA";
    parameters.set("hash", "0123456789abcdef0123456789abcdef");
  }
  qvp::Event event() const { return qvp::Event(qvp::EVENT_CONTENT_THREAT_REPORTED, &finding, &file, &parameters); }

  qvp::FsEvent file;
  qvp::CfEventProxy finding;
  qvp::EventParameters parameters;
};

// Rows of findings stored per second, `batched`: 1,000 in one transaction, else
// each committed on its own.
void storeFindings(benchmark::State& state, bool batched) {
  MemoryRoot root;
  if (!root.context || !root.context->database().isConnected()) {
    state.SkipWithError("no private root with a database");
    return;
  }
  qvp::EventsLog& log = root.context->eventsLog();
  const StoredFinding stored;
  const std::vector<qvp::Event> batch(EVENTS_PER_ITERATION, stored.event());
  int64_t rows = 0;
  int64_t failed = 0;
  for (auto _ : state) {
    if (batched) {
      if (log.addEvents(batch)) {
        rows += EVENTS_PER_ITERATION;
      } else {
        failed += EVENTS_PER_ITERATION;
      }
      continue;
    }
    for (const qvp::Event& event : batch) {
      if (log.addEvent(event) > 0) {
        ++rows;
      } else {
        ++failed;
      }
    }
  }
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["failed"] = static_cast<double>(failed);
}

void BM_EventsLogFindingsOneByOne(benchmark::State& state) { storeFindings(state, false); }
void BM_EventsLogFindingsBatched(benchmark::State& state) { storeFindings(state, true); }

}  // namespace

BENCHMARK(BM_EventsLogAddEventCommittedEach)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventsLogFindingsOneByOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventsLogFindingsBatched)->Unit(benchmark::kMillisecond);
