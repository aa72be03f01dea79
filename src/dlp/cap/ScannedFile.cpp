#include "src/dlp/cap/ScannedFile.h"

#include "src/dlp/cap/ScanContext.h"
#include "src/util/FileDescriptor.h"
#include "src/util/FileHash.h"

namespace cf {

void hashScannedFileOnce(ScanContext& context) {
  if (context.contentHashTried) return;
  context.contentHashTried = true;
  if (!context.contentHash.empty() || context.notAFile || !context.contentFile || context.fileSize < 0 ||
      static_cast<uint64_t>(context.fileSize) > FINDING_HASH_LIMIT) {
    return;
  }
  std::string hash;
  if (qvp::md5OfOpenFile(context.contentFile->get(), static_cast<uint64_t>(context.fileSize), hash)) {
    context.contentHash = hash;
  }
}

}  // namespace cf
