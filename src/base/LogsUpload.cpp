#include "src/base/LogsUpload.h"

#include "src/util/OptionsStore.h"

namespace qvp {

void LogsUpload::initialize(OptionsStore& options) {
  options_ = &options;
  refreshLogUploadInterval();
}

void LogsUpload::refreshLogUploadInterval() {
  if (options_ == nullptr) return;
  const int minutes = options_->getOptionInt("completelogupload", 10);
  intervalSeconds_ = minutes == 0 ? 60 : static_cast<uint32_t>(minutes) * 60;
}

}  // namespace qvp
