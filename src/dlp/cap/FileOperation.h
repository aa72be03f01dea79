#pragma once

#include <cstdint>

namespace cf {

// The kind of scan a context is built for. Consumers also test codes 1, 6, 9, 12,
// 13 and 15, which no front-end of this agent builds.
enum FileOperation : std::int32_t {
  // A content check of a transfer or of handed-over content: every check applies
  // and the bytes read are capped by MIME type.
  FILE_OPERATION_TRANSFER = 0,
  // A data-at-rest file scan: no byte limit, its own I/O-error label and event type.
  FILE_OPERATION_DISCOVERY_SCAN = 3,
  // A data-at-rest action report: carries only the path into an event.
  FILE_OPERATION_DISCOVERY_REPORT = 4,
  // The clearing of every data-at-rest job (stop and clear): deletes their
  // stored events. A job's start deletes none.
  FILE_OPERATION_DISCOVERY_START = 5,
  // Clipboard text, scanned as a buffer.
  FILE_OPERATION_CLIPBOARD = 8,
};

}  // namespace cf
