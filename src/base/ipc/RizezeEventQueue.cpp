#include "src/base/ipc/RizezeEventQueue.h"

#include "app/RizezeActivation.h"
#include "src/dlp/cap/RizezeSettings.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/util/FileHash.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

const char* eventName(int type) {
  switch (type) {
    case RizezeEventData::UndefinedEvent:
      return "UndefinedEvent";
    case RizezeEventData::InitializeEvent:
      return "InitializeEvent";
    case RizezeEventData::UnloadEvent:
      return "UnloadEvent";
    case RizezeEventData::LoadPolicyEvent:
      return "LoadPolicyEvent";
    case RizezeEventData::NetworkInterfacesChangeEvent:
      return "NetworkInterfacesChangeEvent";
    default:
      return "Unknown";
  }
}

}  // namespace

bool RizEzeEventProcessor::mergeInto(RizezeEventData& waiting, const RizezeEventData& arriving) {
  // The events carry no parameters: the waiting one stands for both as it is.
  if (waiting.type != arriving.type) return false;
  QLOG_DEBUG("network-DLP event '%s' merged into the waiting one", eventName(arriving.type));
  return true;
}

void RizEzeEventProcessor::operator()(const RizezeEventData& event) {
  const bool enabled = config->shouldScanNetworkTrafic();
  const bool changed = enabled != wasEnabled;
  wasEnabled = enabled;
  if (changed) {
    if (enabled) {
      ++activations;
    } else {
      ++deactivations;
    }
  }
  QLOG_DEBUG("RizEzeEventProcessor, event: '%s', activation: %d, deactivation: %d", eventName(event.type),
             activations, deactivations);

  switch (event.type) {
    case RizezeEventData::InitializeEvent:
      // What an abruptly ended daemon left running, or could not remove, goes
      // first; an installation that the policies want again stays.
      rizeze_reconcile(enabled);
      if (enabled && changed) rizeze_activate(rizeze::NoFlags);
      break;
    case RizezeEventData::UnloadEvent:
      // The certificate authority goes too only when the policies switched
      // network DLP off; otherwise the next start uses it again. The threads
      // that watch and restart the proxy end before the daemon does, all
      // within one time budget.
      if (activations >= 1) {
        rizeze_unload(enabled ? rizeze::NoFlags : rizeze::UninstallCerts);
      } else {
        rizeze_shutdown();
      }
      break;
    case RizezeEventData::LoadPolicyEvent: {
      std::string md5;
      // An unreadable file hashes to the empty text.
      getFileMd5Hash(cf::rizezeSettingsPath().c_str(), md5, true, 0);
      const bool listsChanged = md5 != settingsMd5;
      if (listsChanged) {
        QLOG_INFO("policy lists have changed ('%s' -> '%s')", settingsMd5.c_str(), md5.c_str());
        settingsMd5 = md5;
      }
      if (enabled && (changed || listsChanged)) {
        rizeze_activate(listsChanged ? rizeze::PolicyChanged : rizeze::NoFlags);
      } else if (changed) {
        rizeze_deactivate(rizeze::NoFlags);
      }
      break;
    }
    case RizezeEventData::NetworkInterfacesChangeEvent:
      if (enabled && activations >= 1) rizeze_activate(rizeze::NetworkChanged);
      break;
    default:
      break;
  }
}

}  // namespace qvp
