#pragma once

#include <string>

#include "src/util/EventQueue.h"
#include "src/util/Logger.h"

namespace cf {
class ScannerConfig;
}

namespace qvp {

// One network-DLP lifecycle event. Its callers attach no parameters.
struct RizezeEventData {
  enum Type {
    UndefinedEvent = 0,
    InitializeEvent = 1,
    UnloadEvent = 2,
    LoadPolicyEvent = 3,
    NetworkInterfacesChangeEvent = 4,
  };
  int type = UndefinedEvent;
};

// Activates, re-provisions or deactivates network DLP as each event requires.
// This build has no network-DLP proxy to drive: each event is logged as not
// handled.
struct RizEzeEventProcessor {
  explicit RizEzeEventProcessor(cf::ScannerConfig* config) : scannerConfig(config) {}

  void operator()(const RizezeEventData& event) const {
    QLOG_WARN("Network DLP event %d not handled: network DLP is not available", event.type);
  }

  cf::ScannerConfig* scannerConfig;
  int activationCount = 0;
  int deactivationCount = 0;
  std::string lastSettingsDigest;
  bool enabled = false;
};

using RizezeEventQueue = EventQueue<RizezeEventData, RizEzeEventProcessor, 0>;

}  // namespace qvp
