#include "src/dlp/cap/FileDownloader.h"

#include <atomic>

#include "src/util/Logger.h"

namespace cf {

namespace {
std::atomic<FileDownloader> installedDownloader{nullptr};
}  // namespace

void setFileDownloader(FileDownloader downloader) { installedDownloader = downloader; }

bool downloadFileTo(const std::string& url, const std::string& destination, const qvp::OptionsStore* options,
                    long timeoutSeconds, bool useProxy, bool encrypt) {
  const FileDownloader downloader = installedDownloader;
  if (downloader == nullptr) {
    QLOG_ERROR("No downloader is installed, %s not fetched", destination.c_str());
    return false;
  }
  return downloader(url, destination, options, timeoutSeconds, useProxy, encrypt);
}

}  // namespace cf
