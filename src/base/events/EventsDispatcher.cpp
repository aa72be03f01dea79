#include "src/base/events/EventsDispatcher.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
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

// What a dropped record costs the log: one line a minute at most.
const std::chrono::minutes DROPPED_LINE_INTERVAL(1);

// The findings of the judgement this thread runs wait here (see HeldFindings).
thread_local EventsDispatcher::HeldFindings* t_heldFindings = nullptr;

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

// A block decided without judging the content: it gives way to findings.
bool isUnjudgedBlock(const EventsDispatcher::DispEvent& record) {
  return record.threatName == cf::UNJUDGED_BLOCK_THREAT;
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
    std::unique_lock<Mutex> guard(lock_);
    stop_ = true;
    // The wake-up record goes in even when the queue is full.
    queue_.emplace_back();
    wake_.notify_one();
    // Findings waiting for room are dropped, and leave before the queue goes.
    roomFreed_.notify_all();
    roomFreed_.wait(guard, [this] { return roomWaiters_ == 0; });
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

void EventsDispatcher::enqueue(DispEvent&& record) {
  int limit = options_->getOptionInt("max_events_in_queue", DEFAULT_MAX_EVENTS_IN_QUEUE);
  if (limit < 1) limit = DEFAULT_MAX_EVENTS_IN_QUEUE;
  unsigned long droppedToTell = 0;
  unsigned long unshadowedToTell = 0;
  {
    std::unique_lock<Mutex> guard(lock_);
    bool room = queue_.size() < static_cast<size_t>(limit);
    if (!room && !isUnjudgedBlock(record)) {
      // A finding takes the place of the newest block decided without one.
      for (auto queued = queue_.rbegin(); queued != queue_.rend(); ++queued) {
        if (!isUnjudgedBlock(*queued)) continue;
        forgetHeldFile(*queued);
        queue_.erase(std::next(queued).base());
        ++dropped_;
        room = true;
        break;
      }
    }
    if (!room && !isUnjudgedBlock(record) && std::this_thread::get_id() != thread_.get_id()) {
      // Otherwise the finding waits for room: the scan that found it waits with
      // it, so a peer that floods the queue with findings slows its own requests
      // instead of pushing out the findings of others.
      ++roomWaiters_;
      room = roomFreed_.wait_for(guard, roomWait_,
                                 [&] { return stop_ || queue_.size() < static_cast<size_t>(limit); }) &&
             !stop_;
      --roomWaiters_;
      if (stop_) roomFreed_.notify_all();
    }
    if (room) {
      if (record.file && filesHeld_ >= FILES_HELD_LIMIT) {
        // Open files are bounded: past them a finding is stored unshadowed.
        record.file.reset();
        ++filesLetGo_;
      }
      if (record.file) ++filesHeld_;
      // The scan verdict does not wait for the record.
      queue_.push_back(std::move(record));
      wake_.notify_one();
    } else {
      ++dropped_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (dropped_ != 0 && now >= droppedLineDue_) {
      droppedToTell = dropped_;
      dropped_ = 0;
      droppedLineDue_ = now + DROPPED_LINE_INTERVAL;
    }
    if (filesLetGo_ != 0 && now >= filesLetGoLineDue_) {
      unshadowedToTell = filesLetGo_;
      filesLetGo_ = 0;
      filesLetGoLineDue_ = now + DROPPED_LINE_INTERVAL;
    }
  }
  if (droppedToTell != 0) {
    QLOG_WARN("%lu events dropped: %d wait to be stored (max_events_in_queue)", droppedToTell, limit);
  }
  if (unshadowedToTell != 0) {
    QLOG_WARN("%lu findings stored without their shadow copies: %zu queued findings hold their files",
              unshadowedToTell, FILES_HELD_LIMIT);
  }
}

void EventsDispatcher::forgetHeldFile(const DispEvent& record) {
  if (record.file) --filesHeld_;
}

EventsDispatcher::HeldFindings::HeldFindings(EventsDispatcher& dispatcher)
    : dispatcher_(dispatcher), outer_(t_heldFindings) {
  t_heldFindings = this;
}

EventsDispatcher::HeldFindings::~HeldFindings() { release(); }

void EventsDispatcher::HeldFindings::hold(DispEvent&& record) { held_.push_back(std::move(record)); }

void EventsDispatcher::HeldFindings::release(const std::string& notApplied) {
  if (released_) return;
  released_ = true;
  if (t_heldFindings == this) t_heldFindings = outer_;
  for (DispEvent& record : held_) {
    if (!notApplied.empty() && record.type == EVENT_CONTENT_THREAT_BLOCKED && !isUnjudgedBlock(record)) {
      record.type = EVENT_CONTENT_THREAT_REPORTED;
      record.parameters.set("block_failed", "verdict not applied: " + notApplied);
    }
    dispatcher_.enqueue(std::move(record));
  }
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

void EventsDispatcher::setRoomWait(std::chrono::milliseconds wait) {
  std::lock_guard<Mutex> guard(lock_);
  roomWait_ = wait;
}

size_t EventsDispatcher::findingsWaitingForRoom() {
  std::lock_guard<Mutex> guard(lock_);
  return roomWaiters_;
}

size_t EventsDispatcher::queuedCount() {
  std::lock_guard<Mutex> guard(lock_);
  return queue_.size();
}

void EventsDispatcher::eventsDispatchThreadProc() {
  for (;;) {
    DispEvent record;
    {
      std::lock_guard<Mutex> guard(lock_);
      while (queue_.empty()) wake_.wait(lock_.native());
      if (stop_) return;
      record = std::move(queue_.front());
      queue_.pop_front();
      forgetHeldFile(record);
      roomFreed_.notify_one();
    }
    dispatch(record);
  }
}

void EventsDispatcher::dispatch(const DispEvent& record) {
  FsEvent fsEvent;
  fsEvent.path = record.path;
  fsEvent.eventType = record.type;
  // Nothing of the file is read here but through the scan's own descriptor.
  if (record.file) {
    fsEvent.setOpenedFile(record.file, record.fileSize);
  } else {
    fsEvent.withholdContent();
  }
  fsEvent.setFileSize(record.fileSize);

  CfEventProxy finding;
  finding.threatName = record.threatName.c_str();
  finding.hideNotifications = record.hideNotifications;
  finding.noFileContent = record.noFileContent;
  finding.matchedText = record.matchedText.c_str();
  finding.processName = record.processName.c_str();
  finding.policyName = record.policyName.c_str();
  finding.ruleName = record.ruleName.c_str();
  finding.objectId = record.objectId;

  const EventParameters* parameters = record.parameters.isObject() ? &record.parameters : nullptr;
  const long long logId = eventsLog_->addEvent(Event(record.type, &finding, &fsEvent, parameters));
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
