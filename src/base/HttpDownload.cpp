#include "src/base/HttpDownload.h"

namespace qvp {

bool downloadFile(const std::string& url, std::ostream& stream, const OptionsStore* options, long timeoutSeconds,
                  bool useProxy) {
  (void)url; (void)stream; (void)options; (void)timeoutSeconds; (void)useProxy;
  return false;
}

bool downloadFile(const std::string& url, const std::string& destination, const OptionsStore* options,
                  long timeoutSeconds, bool useProxy, bool encrypt) {
  (void)url; (void)destination; (void)options; (void)timeoutSeconds; (void)useProxy; (void)encrypt;
  return false;
}

bool downloadTovmiraFile(const std::string& url, const std::string& folder, const OptionsStore* options) {
  (void)url; (void)folder; (void)options;
  return false;
}

namespace http_download {
size_t curlWriteReplyDataCallback(void* data, size_t size, size_t count, void* stream) {
  (void)data; (void)stream;
  return size * count;
}
long lastTimeoutForTesting() { return 0; }
}  // namespace http_download

}  // namespace qvp
