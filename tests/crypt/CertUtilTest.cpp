#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "src/crypt/CertUtil.h"
#include "support/TempRoot.h"

namespace {

using qvp::CertUtil;

// Makes a self-signed PEM certificate with the given subject; returns its path.
std::string makeCertificate(const qvp_test::TempRoot& root, const std::string& name, const std::string& subject) {
  const std::string certificate = root.dir() + "/" + name + ".pem";
  const std::string key = root.dir() + "/" + name + ".key";
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '" + subject + "' -keyout '" +
                              key + "' -out '" + certificate + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return certificate;
}

TEST(CertUtil, ReadsTheCommonNameOfTheSubject) {
  qvp_test::TempRoot root;
  const struct {
    const char* subject;
    const char* cn;
  } cases[] = {
      {"/CN=host-0042.example.com", "host-0042.example.com"},
      {"/C=DE/O=Drelvane/CN=agent 7 with spaces", "agent 7 with spaces"},
      {"/CN=first/O=Org/OU=Unit", "first"},
      {"/O=Org/CN=middle/OU=Unit", "middle"},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string path = makeCertificate(root, "cert" + std::to_string(index++), c.subject);
    std::string cn = "old";
    EXPECT_TRUE(CertUtil::GetCNFromPEMCertificate(path, cn)) << c.subject;
    EXPECT_EQ(cn, c.cn) << c.subject;
  }
}

TEST(CertUtil, SubjectWithoutCommonNameGivesFalseWithoutLogging) {
  qvp_test::TempRoot root;
  root.enableLog();
  const std::string path = makeCertificate(root, "nocn", "/O=Org/OU=Unit");
  std::string cn = "old";
  EXPECT_FALSE(CertUtil::GetCNFromPEMCertificate(path, cn));
  EXPECT_TRUE(cn.empty());
  EXPECT_EQ(root.logText(), "");
}

TEST(CertUtil, LogsFilesItCannotRead) {
  qvp_test::TempRoot root;
  root.enableLog();
  const std::string missing = root.dir() + "/missing.pem";
  std::string cn = "old";
  EXPECT_FALSE(CertUtil::GetCNFromPEMCertificate(missing, cn));
  EXPECT_TRUE(cn.empty());
  EXPECT_NE(root.logText().find("ERROR  Error opening certificate: " + missing), std::string::npos) << root.logText();

  root.writeFile("/notacert.pem", "-----BEGIN NOTHING-----\nabc\n-----END NOTHING-----\n");
  EXPECT_FALSE(CertUtil::GetCNFromPEMCertificate(root.path("/notacert.pem"), cn));
  EXPECT_NE(root.logText().find("ERROR  Unable to load certificate"), std::string::npos) << root.logText();
}

}  // namespace
