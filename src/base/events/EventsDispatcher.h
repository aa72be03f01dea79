#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/base/events/EventParameters.h"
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
class FsEventCallbacks;
class OptionsStore;

// Turns content findings into events-log rows on a thread of its own, so that
// the scanning threads never wait for the database: each finding is copied into
// a bounded queue, then stored and handed to file shadowing in arrival order.
// Blocks decided without a judgement (a peer's request refused or not judged in
// time) share the queue but never take a finding's place in it: a full queue
// drops the newest of them to make room for a finding.
class EventsDispatcher : NonCopyable {
 public:
  // One queued finding; every text is owned.
  struct DispEvent {
    int type = 0;
    std::string path;
    int64_t fileSize = 0;
    std::string threatName;
    std::string matchedText;
    std::string processName;
    std::string policyName;
    std::string ruleName;
    bool hideNotifications = false;
    bool noFileContent = false;
    unsigned long long objectId = 0;
    EventParameters parameters;
    // The file its scan read, for its shadow copy; null when the finding is
    // not shadowed from one. No file is opened by its path.
    std::shared_ptr<const FileDescriptor> file;
  };

  // While one lives on a thread, the findings reported on that thread wait in it
  // instead of the queue: those of a judgement whose verdict may still be
  // dropped, as one that comes after its deadline is. They are queued when it
  // is released, or when it goes unreleased.
  class HeldFindings : NonCopyable {
   public:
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
    HeldFindings* outer_;
    bool released_ = false;
  };

  // Starts the dispatcher thread. `callbacks` may be null (no shadowing).
  EventsDispatcher(EventsLog& eventsLog, FsEventCallbacks* callbacks, OptionsStore& options);
  // Ends the thread after the record it is storing; queued records are dropped.
  ~EventsDispatcher();

  // How many queued findings may hold the files their scans read, for their
  // shadow copies; the findings past them are stored without one.
  static constexpr size_t FILES_HELD_LIMIT = 64;

  // Queues one finding (while "max_events_in_queue" records wait, it waits for
  // room up to the room wait, then is dropped, with a WARN line at most once a
  // minute that counts what was dropped), or, for
  // the end of a data-at-rest scan, deletes the stored data-at-rest rows. The matched text is masked before it is kept, by the family of the
  // threat name (its text before '/'): identifiers and account numbers show
  // their last four characters, card numbers their first seven.
  // A block whose file could not be moved away (the scan's `blockFailedErrno`)
  // is stored as reported, with the parameter "block_failed" giving the errno.
  void addEvent(const cf::ScanContext& context, const char* threatName, const char* matched, size_t matchedLength,
                ActionType action, const char* policyName, bool hideNotifications, const char* ruleName,
                unsigned long long objectId);

  // Appends " -- Sender = ... Recipients = ...;cc;bcc" with angle brackets shown
  // as square ones.
  static void composeEmailInfoStr(const cf::RizEzeEmailTransferInfo* info, std::string& out);

  // Records waiting to be stored.
  size_t queuedCount();

  // How long a finding waits for room in a full queue (default 5 s).
  void setRoomWait(std::chrono::milliseconds wait);
  // Findings waiting for room now.
  size_t findingsWaitingForRoom();

 private:
  void eventsDispatchThreadProc();
  void dispatch(const DispEvent& record);
  // Appends `record` unless the queue is full (see the class).
  void enqueue(DispEvent&& record);

  // Takes a record off the queue's count of records that hold their files.
  void forgetHeldFile(const DispEvent& record);

  // Records dropped since the last line that counted them.
  unsigned long dropped_ = 0;
  // Queued records that hold their files open, and the findings that went
  // without theirs since the last line that counted them.
  size_t filesHeld_ = 0;
  unsigned long filesLetGo_ = 0;
  std::chrono::steady_clock::time_point filesLetGoLineDue_;
  // The file shadowed last: a scan's findings are shadowed once, whatever
  // becomes of the file between them. On the dispatcher thread only.
  std::weak_ptr<const FileDescriptor> lastShadowed_;
  std::chrono::steady_clock::time_point droppedLineDue_;

  EventsLog* eventsLog_;
  FsEventCallbacks* fsCallbacks_;
  OptionsStore* options_;
  Mutex lock_;
  ConditionVariable wake_;
  // Told each time the thread takes a record off the queue.
  std::condition_variable_any roomFreed_;
  std::chrono::milliseconds roomWait_{std::chrono::seconds(5)};
  size_t roomWaiters_ = 0;
  bool stop_ = false;
  std::deque<DispEvent> queue_;
  std::thread thread_;
};

}  // namespace qvp
