#include "src/base/server/CurlTls.h"

#include "src/util/OptionsStore.h"

namespace qvp {

void applyPeerVerification(CURL* curl, const std::string& caFile) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
}

std::string caFileSetting(const OptionsStore& options) {
  std::string caFile;
  options.getOptionString("ws_cafile", caFile, "");
  return caFile;
}

}  // namespace qvp
