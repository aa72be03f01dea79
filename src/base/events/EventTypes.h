#pragma once

namespace qvp {

// Event type codes, as stored in `events_log.event_type` and sent to the server.
using EventType = int;

const EventType EVENT_DEVICE_CONNECTED = 1;
const EventType EVENT_DEVICE_DISCONNECTED = 2;
const EventType EVENT_DEVICE_ENABLED = 3;
const EventType EVENT_DEVICE_DISABLED = 4;
const EventType EVENT_FILE_MODIFIED = 6;
const EventType EVENT_FILE_RENAMED = 8;
const EventType EVENT_FILE_DELETED = 9;
const EventType EVENT_DEVICE_TRUSTED = 10;
const EventType EVENT_OFFLINE_PASSWORD_USED = 22;
const EventType EVENT_USER_LOGGED_IN = 23;
const EventType EVENT_TOVMIRA_COPY_IN = 24;
const EventType EVENT_TOVMIRA_COPY_OUT = 25;
const EventType EVENT_TOVMIRA_OFFLINE_COPY_IN = 26;
const EventType EVENT_TOVMIRA_OFFLINE_COPY_OUT = 27;
const EventType EVENT_CONTENT_THREAT_REPORTED = 28;
const EventType EVENT_CONTENT_THREAT_BLOCKED = 29;
const EventType EVENT_DATA_AT_REST_FINDING = 31;
const EventType EVENT_DATA_AT_REST_ACTION = 32;
const EventType EVENT_INTEGRITY_FAILURE = 35;
const EventType EVENT_TOVMIRA_COPIED = 38;
const EventType EVENT_TOVMIRA_NOT_COPIED = 39;
const EventType EVENT_USER_INFORMATION = 43;
const EventType EVENT_TRANSFER_LIMIT_REACHED = 44;
const EventType EVENT_SHADOW_COPY_STORED = 45;
const EventType EVENT_SHADOW_COPY_NOT_STORED = 46;

// Where a row stands between being written and being deleted after upload.
enum EventState {
  EVENT_STATE_NEW = 0,
  EVENT_STATE_NOTIFIED = 1,
  EVENT_STATE_SENT = 2,
  // The upload failed, or the previous run left the row new or notified.
  EVENT_STATE_FAILED = 3,
};

}  // namespace qvp
