#include "fsevent/FileShadower.h"

#include <unistd.h>

#include "fsevent/FsEvent.h"
#include "src/base/ShadowUploader.h"
#include "src/util/PlatformRoot.h"

namespace qvp {

FileShadower::FileShadower(QvpContext& context)
    : context_(context), sleep_([](unsigned seconds) { sleep(seconds); }), clock_([] { return time(nullptr); }) {}

std::string FileShadower::folder() { return platformPath(ShadowUploader::SHADOW_FOLDER); }

void FileShadower::handleFile(const FsEvent& event, long long logId) const {
  (void)event;
  (void)logId;
}

bool FileShadower::acceptFile(const FsEvent& event) const {
  (void)event;
  return false;
}

bool FileShadower::shouldShadow(const FsEvent& event) const {
  (void)event;
  return false;
}

bool FileShadower::isAcceptedExtesion(const std::string& excluded, const std::string& path) {
  (void)excluded;
  (void)path;
  return true;
}

void FileShadower::cleanupOldEntries() const {}

}  // namespace qvp
