#include "KernelStartup.h"

#include <unistd.h>

#include <mutex>

#include "KernelTestInterface.h"
#include "PlatformTestInterface.h"
#include "QVPDeviceController/QVPDeviceRights.h"
#include "QVPDeviceController/QVPDeviceRightsUserClient.h"
#include "QVPDeviceController/QVPStorageFilter.h"
#include "platform/src/test_control/TestControlServer.h"

namespace qvp_platform_detail {

namespace {

// The rights service matches the platform's resources once, in a category of its
// own; the storage filter comes before the partition schemes on whole media.
const SInt32 STORAGE_FILTER_PROBE_SCORE = 10000;
const unsigned int START_TIMEOUT_MS = 10000;

void loadStorageFilterExtension() {
  // Naming the classes through their meta-classes also links them into the program.
  const char* rightsService = com_varnholt_driver_QVPDeviceRights::gMetaClass.getClassName();
  const char* storageFilter = com_varnholt_driver_QVPStorageFilter::gMetaClass.getClassName();
  (void)com_varnholt_driver_QVPDeviceRightsUserClient::gMetaClass.getClassName();
  const qvp_kernel_platform::DriverPersonality personalities[] = {
      {rightsService, "IOService", "IOResources", nullptr, 0, rightsService},
      {storageFilter, "IOMedia", nullptr, "Whole", STORAGE_FILTER_PROBE_SCORE, nullptr},
  };
  IOService::getResourceService();
  qvp_kernel_platform::addDriverPersonalities(personalities, sizeof(personalities) / sizeof(personalities[0]));
  qvp_kernel_platform::waitQuiet(START_TIMEOUT_MS);
}

}  // namespace

void ensureKernelStarted() {
  static std::once_flag started;
  std::call_once(started, [] {
    loadStorageFilterExtension();
    // A test outside the process plays the hardware through it, when it asked to.
    startTestControl();
  });
}

task_t processTask() { return qvp_kernel_platform::taskForUserId(geteuid()); }

void actAsProcessTask() { qvp_kernel_platform::setCurrentTaskUserId(geteuid()); }

}  // namespace qvp_platform_detail

namespace qvp_platform {

void startKernel() { qvp_platform_detail::ensureKernelStarted(); }

bool startTestControl() {
  qvp_platform_detail::ensureKernelStarted();
  return qvp_platform_detail::startTestControl();
}

void stopTestControl() { qvp_platform_detail::stopTestControl(); }

void setTestControlConnectionTime(int milliseconds) { qvp_platform_detail::setTestControlConnectionTime(milliseconds); }

}  // namespace qvp_platform
