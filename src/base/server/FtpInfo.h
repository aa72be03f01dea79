#pragma once

#include <string>

namespace qvp {

// Where a file goes on the administrator's FTP(S) server.
struct FtpInfo {
  std::string url;
  int port = 0;
  // 1: FTP over TLS, with missing remote folders created.
  int protocol = 0;
  // "user:password".
  std::string credentials;
  // The remote path below `url`.
  std::string fileName;
};

// Result codes of an FTP(S) upload.
enum FtpUploadResult : unsigned {
  FTP_UPLOADED = 100,
  FTP_LOGIN_DENIED = 101,
  FTP_NETWORK_ERROR = 102,
  FTP_SEND_FAILED = 103,
  FTP_UPLOAD_FAILED = 104,
  FTP_PARTIAL_FILE = 105,
  FTP_OTHER_ERROR = 199,
};

}  // namespace qvp
