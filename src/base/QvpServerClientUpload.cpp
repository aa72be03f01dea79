// File uploads of the server client (skeleton).
#include "src/base/QvpServerClient.h"
#include "src/base/UploadFileStream.h"

namespace qvp {

bool QvpServerClient::sendUpload(const char*, const std::string&, std::string&, long& httpCode,
                                 const UploadFileStream*, const char*) {
  httpCode = 0;
  return false;
}
bool QvpServerClient::uploadStart(std::string& uploadId, long& httpCode) {
  uploadId.clear();
  httpCode = 0;
  return false;
}
bool QvpServerClient::uploadFile(const std::string&, const std::string&, const std::atomic<bool>&, long& httpCode,
                                 const std::string&) {
  httpCode = 0;
  return false;
}
bool QvpServerClient::uploadEnd(const std::string&, const std::string&, long& httpCode, const char*, EventType) {
  httpCode = 0;
  return false;
}
bool QvpServerClient::uploadStart2(const std::string&, const std::string&, std::string& uploadId, long& httpCode) {
  uploadId.clear();
  httpCode = 0;
  return false;
}
bool QvpServerClient::uploadEnd2(const std::string&, const std::string&, const std::string&, long& httpCode,
                                 const char*, EventType) {
  httpCode = 0;
  return false;
}
bool QvpServerClient::uploadFilePart(const UploadFileStream&, const std::string&, long& httpCode) {
  httpCode = 0;
  return false;
}
bool QvpServerClient::uploadFilePart2(const std::string&, const UploadFileStream&, const std::string&,
                                      long& httpCode) {
  httpCode = 0;
  return false;
}
unsigned QvpServerClient::remoteServerFileUpload(const std::string&, const FtpInfo&, std::string& remoteUrl) {
  remoteUrl.clear();
  return FTP_OTHER_ERROR;
}

}  // namespace qvp
