#pragma once

#include <string>

namespace qvp {

// Reads identity out of certificate files.
class CertUtil {
 public:
  // `cn` becomes the common name in the subject of the first PEM X.509 certificate
  // (plain or trusted form) of the file at `path`. True when one was found; `cn`
  // is emptied first and stays empty otherwise. Unreadable files and files without
  // a certificate are logged.
  static bool GetCNFromPEMCertificate(const std::string& path, std::string& cn);
};

}  // namespace qvp
