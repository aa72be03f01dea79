// The events log storing the notifier's user information (type 43), 1,000 events
// per iteration, each committed on its own as the agent acknowledges it, in a
// private root on a memory file system (/dev/shm, else /tmp), so that the
// database's own work is measured rather than the disk's. Reported as events per
// second; the agent needs at least 2,000.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/ScratchFolder.h"
#include "src/base/events/Event.h"
#include "src/base/events/EventParameters.h"
#include "src/base/events/EventTypes.h"
#include "src/base/events/EventsLog.h"
#include "src/base/QvpContext.h"
#include "src/db/DbConnection.h"

namespace {

const int EVENTS_PER_ITERATION = 1000;

// The agent's context below a fresh root that keeps every type-43 event.
struct MemoryRoot {
  MemoryRoot() {
    dir = qvp_bench::memoryScratchFolder("eventsbench");
    if (dir.empty()) return;
    setenv("QVP_ROOT", dir.c_str(), 1);
    std::filesystem::create_directories(dir + "/private/etc/qvp");
    std::ofstream(dir + "/private/etc/qvp/options.ini") << "filter_ql=43\n";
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

}  // namespace

BENCHMARK(BM_EventsLogAddEventCommittedEach)->Unit(benchmark::kMillisecond);
