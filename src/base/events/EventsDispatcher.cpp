#include "src/base/events/EventsDispatcher.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "fsevent/FsEvent.h"
#include "fsevent/FsEventCallbacks.h"
#include "src/base/events/Event.h"
#include "src/base/events/EventsLog.h"
#include "src/dlp/cap/FindingMask.h"
#include "src/dlp/cap/RizEzeEmailTransferInfo.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ThreatReporting.h"
#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"

namespace qvp {

namespace {

const int DEFAULT_MAX_EVENTS_IN_QUEUE = 1000;
const size_t MAX_MEMBER_PATH_LENGTH = 1023;
const char MEMBER_MARK[] = "*[";
const char METADATA_MARK[] = " (Metadata)";
const char DATA_AT_REST_ROWS[] = " WHERE event_type in (31,32)";

// What dropped findings cost the log: one line a minute at most.
const std::chrono::minutes DROPPED_LINE_INTERVAL(1);

// The findings of the judgement this thread runs wait here (see HeldFindings).
thread_local EventsDispatcher::HeldFindings* t_heldFindings = nullptr;

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

// A block decided without judging the content: never given up.
bool isUnjudgedBlock(const EventsDispatcher::DispEvent& record) {
  return record.threatName == cf::UNJUDGED_BLOCK_THREAT;
}

// A block of a judgement whose verdict was dropped is stored as a reported
// finding that says why its block was not applied.
void markNotApplied(EventsDispatcher::DispEvent& record, const std::string& notApplied) {
  if (notApplied.empty() || record.type != EVENT_CONTENT_THREAT_BLOCKED || isUnjudgedBlock(record)) return;
  record.type = EVENT_CONTENT_THREAT_REPORTED;
  record.parameters.set("block_failed", "verdict not applied: " + notApplied);
}

std::string reportedPath(const cf::ScanContext& context) {
  const char* metadata = context.inMetadata ? METADATA_MARK : "";
  std::string path;
  if (!context.itemName.empty()) {
    path = context.path + MEMBER_MARK + context.itemName + metadata + "]";
    if (path.size() > MAX_MEMBER_PATH_LENGTH) path.resize(MAX_MEMBER_PATH_LENGTH);
  } else {
    path = context.path;
    if (context.inMetadata) path = path + MEMBER_MARK + metadata + "]";
  }
  if (!context.destination.empty()) path += " -> " + context.destination;
  if (context.emailInfo != nullptr) EventsDispatcher::composeEmailInfoStr(context.emailInfo, path);
  return path;
}

}  // namespace

EventsDispatcher::EventsDispatcher(EventsLog& eventsLog, FsEventCallbacks* callbacks, OptionsStore& options)
    : eventsLog_(&eventsLog), fsCallbacks_(callbacks), options_(&options) {
  thread_ = std::thread(&EventsDispatcher::eventsDispatchThreadProc, this);
}

EventsDispatcher::~EventsDispatcher() {
  {
    std::lock_guard<Mutex> guard(lock_);
    stop_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  queue_.clear();
}

void EventsDispatcher::addEvent(const cf::ScanContext& context, const char* threatName, const char* matched,
                                size_t matchedLength, ActionType action, const char* policyName,
                                bool hideNotifications, const char* ruleName, unsigned long long objectId) {
  if (context.operation == cf::FILE_OPERATION_DISCOVERY_START) {
    eventsLog_->deleteDbLogs(DATA_AT_REST_ROWS);
    return;
  }
  DispEvent record;
  record.type = action == ACTION_TYPE_BLOCK ? EVENT_CONTENT_THREAT_BLOCKED : EVENT_CONTENT_THREAT_REPORTED;
  record.path = reportedPath(context);
  record.fileSize = context.fileSize;
  record.threatName = textOf(threatName);
  record.matchedText = cf::maskedByFamily(threatName, matched, matchedLength);
  record.processName = context.processName;
  record.policyName = textOf(policyName);
  record.hideNotifications = hideNotifications;
  record.ruleName = textOf(ruleName);
  record.noFileContent = context.notAFile;
  // The row carries the hash the scan worked out from what it read, or none:
  // the file is never hashed again by its path.
  record.parameters.set("hash", context.contentHash);
  // Its shadow copy comes from the scan's own descriptor.
  if (!context.notAFile && context.contentFile && options_->getOptionInt("mode.cap_shadowing", 0) != 0) {
    record.file = context.contentFile;
  }
  // A block that could not be carried out (the file could not be moved away)
  // is no block: the finding is reported with why the block failed.
  if (action == ACTION_TYPE_BLOCK && context.blockFailedErrno != 0) {
    record.type = EVENT_CONTENT_THREAT_REPORTED;
    record.parameters.set("block_failed",
                          "errno " + std::to_string(context.blockFailedErrno) + ", " + strerror(context.blockFailedErrno));
  }
  if (context.operation == cf::FILE_OPERATION_DISCOVERY_REPORT) {
    record.type = EVENT_DATA_AT_REST_ACTION;
    record.objectId = objectId;
  } else if (context.operation == cf::FILE_OPERATION_DISCOVERY_SCAN) {
    record.type = EVENT_DATA_AT_REST_FINDING;
    record.objectId = objectId;
  }

  if (t_heldFindings != nullptr) {
    t_heldFindings->hold(std::move(record));
    return;
  }
  enqueue(std::move(record));
}

int EventsDispatcher::queueLimit() const {
  const int limit = options_->getOptionInt("max_events_in_queue", DEFAULT_MAX_EVENTS_IN_QUEUE);
  return limit < 1 ? DEFAULT_MAX_EVENTS_IN_QUEUE : limit;
}

void EventsDispatcher::pushLocked(std::vector<DispEvent>&& records) {
  if (records.empty()) return;
  unsigned long letGo = 0;
  for (DispEvent& record : records) {
    if (!record.file) continue;
    if (filesHeld_ >= FILES_HELD_LIMIT) {
      // Open files are bounded: past them a finding is stored unshadowed.
      record.file.reset();
      ++letGo;
    } else {
      ++filesHeld_;
    }
  }
  filesLetGo_ += letGo;
  queuedRecords_ += records.size();
  Entry entry;
  entry.records = std::move(records);
  queue_.push_back(std::move(entry));
  wake_.notify_one();
}

bool EventsDispatcher::spillLocked(const DispEvent& record) {
  if (overflow_ == nullptr) {
    Entry entry;
    entry.spill = FindingsSpill::create();
    if (!entry.spill) return false;
    overflow_ = entry.spill.get();
    queue_.push_back(std::move(entry));
    wake_.notify_one();
  }
  return overflow_->append(record);
}

void EventsDispatcher::countDroppedLocked(unsigned long count, std::string& line) {
  dropped_ += count;
  const auto now = std::chrono::steady_clock::now();
  if (dropped_ != 0 && now >= droppedLineDue_) {
    line = std::to_string(dropped_) + " events dropped: " + std::to_string(queuedRecords_) +
           " wait to be stored (max_events_in_queue) and the spills are full";
    dropped_ = 0;
    droppedLineDue_ = now + DROPPED_LINE_INTERVAL;
  }
  if (filesLetGo_ != 0 && now >= filesLetGoLineDue_) {
    if (!line.empty()) line += "; ";
    line += std::to_string(filesLetGo_) + " findings stored without their shadow copies: " +
            std::to_string(FILES_HELD_LIMIT) + " queued findings hold their files";
    filesLetGo_ = 0;
    filesLetGoLineDue_ = now + DROPPED_LINE_INTERVAL;
  }
}

void EventsDispatcher::enqueue(DispEvent&& record) {
  const size_t limit = static_cast<size_t>(queueLimit());
  std::string line;
  {
    std::lock_guard<Mutex> guard(lock_);
    if (isUnjudgedBlock(record) || (overflow_ == nullptr && queuedRecords_ < limit)) {
      // The scan verdict does not wait for the record.
      std::vector<DispEvent> single;
      single.push_back(std::move(record));
      pushLocked(std::move(single));
    } else if (!spillLocked(record)) {
      countDroppedLocked(1, line);
    }
    if (line.empty()) countDroppedLocked(0, line);
  }
  if (!line.empty()) QLOG_WARN("%s", line.c_str());
}

void EventsDispatcher::enqueueHeld(std::vector<DispEvent>&& records, std::unique_ptr<FindingsSpill> spill,
                                   const std::string& notApplied, unsigned long lost) {
  const size_t limit = static_cast<size_t>(queueLimit());
  std::string line;
  {
    std::lock_guard<Mutex> guard(lock_);
    unsigned long dropped = lost;
    if (overflow_ == nullptr && queuedRecords_ + records.size() <= limit) {
      pushLocked(std::move(records));
    } else {
      // No room: the blocks without a judgement are queued all the same, and
      // the rest follow the findings spilled before them.
      std::vector<DispEvent> unjudged;
      for (DispEvent& record : records) {
        if (isUnjudgedBlock(record)) {
          unjudged.push_back(std::move(record));
        } else if (!spillLocked(record)) {
          ++dropped;
        }
      }
      pushLocked(std::move(unjudged));
    }
    if (spill && spill->unread() > 0) {
      Entry entry;
      entry.spill = std::move(spill);
      entry.notApplied = notApplied;
      queue_.push_back(std::move(entry));
      wake_.notify_one();
    }
    countDroppedLocked(dropped, line);
  }
  if (!line.empty()) QLOG_WARN("%s", line.c_str());
}

EventsDispatcher::HeldFindings::HeldFindings(EventsDispatcher& dispatcher)
    : dispatcher_(dispatcher), outer_(t_heldFindings) {
  t_heldFindings = this;
}

EventsDispatcher::HeldFindings::~HeldFindings() { release(); }

void EventsDispatcher::HeldFindings::hold(DispEvent&& record) {
  // A block without a judgement stays in memory: it is never given up.
  if (held_.size() < IN_MEMORY_LIMIT || isUnjudgedBlock(record)) {
    held_.push_back(std::move(record));
    return;
  }
  if (!spill_) spill_ = FindingsSpill::create();
  if (!spill_ || !spill_->append(record)) ++lost_;
}

void EventsDispatcher::HeldFindings::release(const std::string& notApplied) {
  if (released_) return;
  released_ = true;
  if (t_heldFindings == this) t_heldFindings = outer_;
  for (DispEvent& record : held_) markNotApplied(record, notApplied);
  dispatcher_.enqueueHeld(std::move(held_), std::move(spill_), notApplied, lost_);
  std::vector<DispEvent>().swap(held_);
}

void EventsDispatcher::composeEmailInfoStr(const cf::RizEzeEmailTransferInfo* info, std::string& out) {
  if (info == nullptr) return;
  std::string text;
  if (!info->from.empty()) text += " -- Sender = " + info->from;
  if (!info->to.empty()) text += " Recipients = " + info->to;
  if (!info->cc.empty()) text += ";" + info->cc;
  if (!info->bcc.empty()) text += ";" + info->bcc;
  std::replace(text.begin(), text.end(), '<', '[');
  std::replace(text.begin(), text.end(), '>', ']');
  out += text;
}

size_t EventsDispatcher::queuedCount() {
  std::lock_guard<Mutex> guard(lock_);
  size_t spilled = 0;
  for (const Entry& entry : queue_) spilled += entry.spill ? entry.spill->unread() : 0;
  return queuedRecords_ + spilled;
}

size_t EventsDispatcher::spilledCount() {
  std::lock_guard<Mutex> guard(lock_);
  size_t spilled = 0;
  for (const Entry& entry : queue_) spilled += entry.spill ? entry.spill->unread() : 0;
  return spilled;
}

bool EventsDispatcher::stopRequested() {
  std::lock_guard<Mutex> guard(lock_);
  return stop_;
}

void EventsDispatcher::eventsDispatchThreadProc() {
  for (;;) {
    Entry entry;
    {
      std::lock_guard<Mutex> guard(lock_);
      while (queue_.empty() && !stop_) wake_.wait(lock_.native());
      if (stop_) return;
      entry = std::move(queue_.front());
      queue_.pop_front();
      queuedRecords_ -= entry.records.size();
      for (const DispEvent& record : entry.records) {
        if (record.file) --filesHeld_;
      }
      // The findings that meet a full queue from now on go to a spill of
      // their own, after what is queued.
      if (entry.spill.get() == overflow_) overflow_ = nullptr;
    }
    store(entry.records);
    if (!entry.spill) continue;
    const size_t chunk = static_cast<size_t>(queueLimit());
    for (;;) {
      {
        std::lock_guard<Mutex> guard(lock_);
        if (stop_) return;
      }
      std::vector<DispEvent> records = entry.spill->readNext(chunk);
      if (records.empty()) break;
      for (DispEvent& record : records) markNotApplied(record, entry.notApplied);
      store(records);
    }
  }
}

void EventsDispatcher::store(std::vector<DispEvent>& records) {
  if (records.empty()) return;
  std::vector<FsEvent> files(records.size());
  std::vector<CfEventProxy> findings(records.size());
  std::vector<Event> events;
  events.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const DispEvent& record = records[i];
    FsEvent& fsEvent = files[i];
    fsEvent.path = record.path;
    fsEvent.eventType = record.type;
    // Nothing of the file is read here but through the scan's own descriptor.
    if (record.file) {
      fsEvent.setOpenedFile(record.file, record.fileSize);
    } else {
      fsEvent.withholdContent();
    }
    fsEvent.setFileSize(record.fileSize);

    CfEventProxy& finding = findings[i];
    finding.threatName = record.threatName.c_str();
    finding.hideNotifications = record.hideNotifications;
    finding.noFileContent = record.noFileContent;
    finding.matchedText = record.matchedText.c_str();
    finding.processName = record.processName.c_str();
    finding.policyName = record.policyName.c_str();
    finding.ruleName = record.ruleName.c_str();
    finding.objectId = record.objectId;

    const EventParameters* parameters = record.parameters.isObject() ? &record.parameters : nullptr;
    events.emplace_back(record.type, &finding, &fsEvent, parameters);
  }
  std::vector<long long> ids;
  if (!eventsLog_->addEvents(events, &ids)) {
    QLOG_ERROR("%zu findings not stored: the events log did not take them", records.size());
    return;
  }
  for (size_t i = 0; i < records.size(); ++i) shadow(records[i], files[i], ids[i]);
}

void EventsDispatcher::shadow(const DispEvent& record, FsEvent& fsEvent, long long logId) {
  if (record.noFileContent || !record.file || logId <= 0) return;
  // A scan's findings share its file: it is shadowed once, with the first.
  if (!lastShadowed_.owner_before(record.file) && !record.file.owner_before(lastShadowed_)) return;
  lastShadowed_ = record.file;

  // Archive members and metadata are shadowed as their container file.
  const size_t member = fsEvent.path.find(MEMBER_MARK);
  if (member != std::string::npos) fsEvent.path.erase(member);
  FileShadower* shadower = fsCallbacks_ != nullptr ? fsCallbacks_->getFileShadower() : nullptr;
  if (shadower != nullptr) shadower->handleFile(fsEvent, logId);
}

}  // namespace qvp
