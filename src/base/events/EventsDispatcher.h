#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/base/events/DispatchedFinding.h"
#include "src/base/events/EventParameters.h"
#include "src/base/events/FindingsSpill.h"
#include "src/dlp/cap/ActionType.h"
#include "src/util/ConditionVariable.h"
#include "src/util/Mutex.h"
#include "src/util/NonCopyable.h"

namespace cf {
class RizEzeEmailTransferInfo;
class ScanContext;
}  // namespace cf

namespace qvp {

class EventsLog;
class FileDescriptor;
class FsEvent;
class FsEventCallbacks;
class OptionsStore;

// Turns content findings into events-log rows on a thread of its own, so that
// the scanning threads never wait for the database: each finding is copied into
// a bounded queue, then stored and handed to file shadowing in arrival order,
// the findings that came together (a judgement's) in one transaction. Nothing
// that queues a finding ever waits for room: past "max_events_in_queue"
// findings in memory, the next ones are spilled to a temporary file (in order)
// and stored from there in transactions of that many, and only past the
// spills' own bound is a finding dropped (counted on a WARN line at most once a
// minute). A block decided without a judgement (a peer's request refused or
// not judged in time) is never the one given up: it is always queued.
class EventsDispatcher : NonCopyable {
 public:
  using DispEvent = DispatchedFinding;

  // While one lives on a thread, the findings reported on that thread wait in it
  // instead of the queue: those of a judgement whose verdict may still be
  // dropped, as one that comes after its deadline is. Up to IN_MEMORY_LIMIT of
  // them wait in memory, the rest in a spill. They are queued together when it
  // is released, or when it goes unreleased, without waiting for room.
  class HeldFindings : NonCopyable {
   public:
    static constexpr size_t IN_MEMORY_LIMIT = 1000;

    explicit HeldFindings(EventsDispatcher& dispatcher);
    ~HeldFindings();
    // Queues the findings held. With `notApplied` (why the verdict was not
    // given), a blocked finding among them is queued as a reported one that
    // says its block was not applied: the upload did not get that verdict.
    void release(const std::string& notApplied = std::string());

   private:
    friend class EventsDispatcher;
    void hold(DispEvent&& record);

    EventsDispatcher& dispatcher_;
    std::vector<DispEvent> held_;
    std::unique_ptr<FindingsSpill> spill_;
    // Findings neither held in memory nor spilled.
    unsigned long lost_ = 0;
    HeldFindings* outer_;
    bool released_ = false;
  };

  // How many queued findings may hold the files their scans read, for their
  // shadow copies; the findings past them are stored without one.
  static constexpr size_t FILES_HELD_LIMIT = 64;

  // Starts the dispatcher thread. `callbacks` may be null (no shadowing).
  EventsDispatcher(EventsLog& eventsLog, FsEventCallbacks* callbacks, OptionsStore& options);
  // Ends the thread after the transaction it is storing; queued and spilled
  // findings are dropped.
  ~EventsDispatcher();

  // Queues one finding, or, for the end of a data-at-rest scan, deletes the
  // stored data-at-rest rows. The matched text is masked before it is kept, by
  // the family of the threat name (its text before '/'): identifiers and
  // account numbers show their last four characters, card numbers their first
  // seven. A block whose file could not be moved away (the scan's
  // `blockFailedErrno`) is stored as reported, with the parameter
  // "block_failed" giving the errno.
  void addEvent(const cf::ScanContext& context, const char* threatName, const char* matched, size_t matchedLength,
                ActionType action, const char* policyName, bool hideNotifications, const char* ruleName,
                unsigned long long objectId);

  // Appends " -- Sender = ... Recipients = ...;cc;bcc" with angle brackets shown
  // as square ones.
  static void composeEmailInfoStr(const cf::RizEzeEmailTransferInfo* info, std::string& out);

  // Findings waiting to be stored: in memory and spilled.
  size_t queuedCount();
  // Of them, those spilled.
  size_t spilledCount();
  // Whether the destructor has begun.
  bool stopRequested();

 private:
  // What the thread takes at once: findings in memory, stored in one
  // transaction, then those of a spill, in transactions of the queue's bound.
  struct Entry {
    std::vector<DispEvent> records;
    std::unique_ptr<FindingsSpill> spill;
    // Applied to the spilled findings as they are read (HeldFindings::release).
    std::string notApplied;
  };

  void eventsDispatchThreadProc();
  // Stores `records` in one transaction, then shadows them.
  void store(std::vector<DispEvent>& records);
  void shadow(const DispEvent& record, FsEvent& fsEvent, long long logId);
  // Queues one finding (see the class).
  void enqueue(DispEvent&& record);
  // Queues the findings of a judgement (see HeldFindings).
  void enqueueHeld(std::vector<DispEvent>&& records, std::unique_ptr<FindingsSpill> spill,
                   const std::string& notApplied, unsigned long lost);
  // With the lock held: queues `records` in memory as one entry.
  void pushLocked(std::vector<DispEvent>&& records);
  // With the lock held: adds `record` to the open overflow spill, made when
  // there is none; false when it could not be spilled.
  bool spillLocked(const DispEvent& record);
  // With the lock held: counts `count` findings dropped; the line to tell, if
  // one is due, in `line`.
  void countDroppedLocked(unsigned long count, std::string& line);
  int queueLimit() const;

  EventsLog* eventsLog_;
  FsEventCallbacks* fsCallbacks_;
  OptionsStore* options_;
  Mutex lock_;
  ConditionVariable wake_;
  bool stop_ = false;
  std::deque<Entry> queue_;
  // Findings in memory in the queue, and of them those that hold their files.
  size_t queuedRecords_ = 0;
  size_t filesHeld_ = 0;
  // The spill at the queue's end that takes the findings that meet a full
  // queue, in order, until the thread reaches it; null when none is open.
  FindingsSpill* overflow_ = nullptr;
  // Findings dropped, and findings that went without their files, since the
  // last lines that counted them.
  unsigned long dropped_ = 0;
  std::chrono::steady_clock::time_point droppedLineDue_;
  unsigned long filesLetGo_ = 0;
  std::chrono::steady_clock::time_point filesLetGoLineDue_;
  // The file shadowed last: a scan's findings are shadowed once, whatever
  // becomes of the file between them. On the dispatcher thread only.
  std::weak_ptr<const FileDescriptor> lastShadowed_;
  std::thread thread_;
};

}  // namespace qvp
