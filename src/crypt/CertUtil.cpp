#include "src/crypt/CertUtil.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

#include "src/util/Logger.h"

namespace qvp {

namespace {
const char COMMON_NAME_FIELD[] = "/CN=";
}  // namespace

bool CertUtil::GetCNFromPEMCertificate(const std::string& path, std::string& cn) {
  cn.clear();
  BIO* file = BIO_new(BIO_s_file());
  if (file == nullptr) {
    QLOG_ERROR("Failed to create BIO file.");
    return false;
  }
  if (BIO_read_filename(file, path.c_str()) <= 0) {
    QLOG_ERROR("Error opening certificate: %s", path.c_str());
    BIO_free(file);
    return false;
  }
  X509* certificate = PEM_read_bio_X509_AUX(file, nullptr, nullptr, nullptr);
  if (certificate == nullptr) {
    QLOG_ERROR("Unable to load certificate");
    BIO_free(file);
    return false;
  }
  // The one-line form writes every field as "/short-name=value".
  char* subject = X509_NAME_oneline(X509_get_subject_name(certificate), nullptr, 0);
  if (subject != nullptr) {
    const char* start = std::strstr(subject, COMMON_NAME_FIELD);
    if (start != nullptr) {
      start += sizeof COMMON_NAME_FIELD - 1;
      cn.assign(start, std::strcspn(start, "/\n"));
    }
    OPENSSL_free(subject);
  }
  X509_free(certificate);
  BIO_free(file);
  return !cn.empty();
}

}  // namespace qvp
