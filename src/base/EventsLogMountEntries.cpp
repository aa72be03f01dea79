#include "src/base/EventsLog.h"

namespace qvp {

void EventsLog::refreshNoCapDevices() {}

void EventsLog::updateCustomCapDevices(const NotificationRequest& request, unsigned policyId) {
  (void)request;
  (void)policyId;
}

void EventsLog::findUnmountedDevices() {}

bool EventsLog::writeAllowedDevsSettings(const NotificationRequest& request) {
  (void)request;
  return false;
}

void EventsLog::SetMountedTovmiraDevs(const char* mountPath) { (void)mountPath; }

void EventsLog::UnsetMountedTovmiraDevs(const char* mountPath) { (void)mountPath; }

void EventsLog::SetMountedAllowedDevs(const char* mountPath) { (void)mountPath; }

void EventsLog::UnsetMountedAllowedDevs(const char* mountPath) { (void)mountPath; }

void EventsLog::updateNetShareRightsInDriver(const std::vector<std::string>& added,
                                             const std::vector<std::string>& removed) {
  (void)added;
  (void)removed;
}

void EventsLog::findMountedAllowedDevs() {}

bool EventsLog::isAllowedDeviceFile(const std::string& path) const {
  (void)path;
  return false;
}

}  // namespace qvp
