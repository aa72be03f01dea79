#pragma once
// Requests of the network-DLP proxy as tests write them, and a discovery cache of
// the test's own below a private root that knows the content the test names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dlp/cap/discovery/FileInfo.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/util/Md5.h"
#include "support/TempRoot.h"

namespace rizeze_test {

inline constexpr char KIND_LINE[] = "rizeze auth_req\r\n";

// The kind line, the header lines (each without its line end), the empty line
// and the body.
inline std::string proxyRequest(const std::vector<std::string>& headers, const std::string& body) {
  std::string request = KIND_LINE;
  for (const std::string& line : headers) request += line + "\r\n";
  return request + "\r\n" + body;
}

inline std::string md5Of(const std::string& bytes) {
  std::string md5;
  qvp::Md5::compute(bytes.data(), bytes.size(), md5);
  return md5;
}

// A multipart/form-data body whose parts hold exactly `contents`, with the
// boundary `boundary`; each part is a field "f<index>".
inline std::string formBody(const std::vector<std::string>& contents, const std::string& boundary) {
  std::string body;
  for (size_t i = 0; i < contents.size(); ++i) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"\r\n\r\n";
    body += contents[i] + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

// The process's discovery cache replaced, for the test's life, by one over a
// private root; remember() makes content known by its MD5.
class KnownContentTest : public ::testing::Test {
 public:
  void SetUp() override {
    qvp_test::makeDirectories(root_.path("/private/etc/qvp"));
    cache_ = new scan_persist::PersistentScanCache(root_.path("/private/etc/qvp"));
    scan_persist::PersistentScanCache::installInstanceForTesting(cache_);
  }
  void TearDown() override { scan_persist::PersistentScanCache::deleteInstanceForTesting(); }

  // Records a file named `path` whose content has `md5`.
  void remember(const std::string& md5, const std::string& path) {
    scan_persist::FileInfo info;
    info.setProperty(scan_persist::FILE_PROPERTY_FILE_NAME, path);
    info.setProperty(scan_persist::FILE_PROPERTY_CONTENT_HASH, md5);
    info.setProperty(scan_persist::FILE_PROPERTY_LAST_WRITE_TIME, "2026-01-02 03:04:05");
    cache_->setInfo(info);
  }

 protected:
  qvp_test::TempRoot root_;
  scan_persist::PersistentScanCache* cache_ = nullptr;
};

}  // namespace rizeze_test
