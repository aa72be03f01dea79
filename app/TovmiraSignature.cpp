#include "app/TovmiraSignature.h"

#include "src/base/VendorSignatures.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/ShellCommand.h"

namespace qvp {

bool isGenuineTovmira(const std::string& appPath) {
  // The authority line alone is only what the bundle claims; the verification
  // checks the signature over every file of the bundle.
  const std::string codesign = platformPath("/usr/bin/codesign");
  const char* const argv[] = {codesign.c_str(),        "--verify",      "--strict", "-R",
                              "=anchor apple generic", appPath.c_str(), nullptr};
  const int status = runSynchronousCommand(argv, NoopReader());
  if (status != 0) {
    QLOG_DEBUG("Signature verification failed for %s, status: %d", appPath.c_str(), status);
    return false;
  }
  return file_util::checkAppSignature(appPath, APPLICATION_SIGNER_AUTHORITY);
}

}  // namespace qvp
