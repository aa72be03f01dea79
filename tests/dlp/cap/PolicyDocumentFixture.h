#pragma once

// Stored policy documents for tests: the server's replies (PolicyDocument.h)
// checked by xmllint and stored encrypted as the agent keeps them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dlp/cap/PolicyDocument.h"
#include "src/dlp/cap/Dictionaries.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/util/DefaultQvpEncryptedStream.h"
#include "src/util/EncryptedFileWriter.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace qvp_test {

// A re-provisioning reply with the content policies of `document`.
inline std::string contentReply(const PolicyDocument& document) {
  return familyReply("Reprovision", "ContentFilteringResponse", document);
}

// Writes `content` to a file in the plain.
inline void writePlainFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// True when xmllint finds `xml` well-formed; `scratchPath` holds it meanwhile.
inline bool xmllintAccepts(const std::string& xml, const std::string& scratchPath) {
  writePlainFile(scratchPath, xml);
  const RunResult result = runToEnd("/usr/bin/xmllint", {"--noout", scratchPath});
  unlink(scratchPath.c_str());
  return result.exitCode == 0;
}

// Stores `xml` at `path` through the agent's encrypted stream, after checking it
// with xmllint.
inline void storeReply(const std::string& path, const std::string& xml,
                       const qvp::DefaultQvpEncryptedStream::Key& key = qvp::DefaultQvpEncryptedStream::builtInKey()) {
  EXPECT_TRUE(xmllintAccepts(xml, path + ".lint.xml")) << xml;
  ASSERT_TRUE(qvp::EncryptedFileWriter::writeFile(path, xml, key)) << path;
}

// Stores `xml` at `path` encrypted by openssl with the key and IV given in
// hexadecimal (by default the agent's built-in pair), independently of the agent's
// own stream.
inline void storeReplyWithOpenssl(const std::string& path, const std::string& xml,
                                  const std::string& keyHex = qvp::DefaultQvpEncryptedStream::BUILT_IN_KEY_HEX,
                                  const std::string& ivHex = qvp::DefaultQvpEncryptedStream::BUILT_IN_IV_HEX) {
  EXPECT_TRUE(xmllintAccepts(xml, path + ".lint.xml")) << xml;
  const std::string plain = path + ".plain";
  writePlainFile(plain, xml);
  const RunResult result = runToEnd(
      "/usr/bin/openssl", {"enc", "-aes-128-cbc", "-K", keyHex, "-iv", ivHex, "-in", plain, "-out", path});
  unlink(plain.c_str());
  ASSERT_EQ(result.exitCode, 0) << result.output;
}

// The text of `content` as one line of Base64, written by base64 -w0 as a
// server writes it into a global item; `scratchPath` holds the content meanwhile.
inline std::string base64OneLine(const std::string& content, const std::string& scratchPath) {
  writePlainFile(scratchPath, content);
  const RunResult result = runToEnd("/usr/bin/base64", {"-w0", scratchPath});
  unlink(scratchPath.c_str());
  EXPECT_EQ(result.exitCode, 0);
  return result.output;
}

// The bytes of a file, as stored.
inline std::string readStoredFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts `bytes` at `path` in one step, through a sibling file renamed over it, so
// that a reader opening `path` meanwhile finds the old file or the new one whole.
inline bool replaceStoredFile(const std::string& path, const std::string& bytes) {
  const std::string sibling = path + ".new";
  {
    std::ofstream out(sibling, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) return false;
  }
  return std::rename(sibling.c_str(), path.c_str()) == 0;
}

// A contextual rule pack under which a US social security number counts only
// with the word "SSN" close to it.
inline constexpr char SSN_NEEDS_ITS_LABEL[] =
    "<RulePackage><Rules>"
    "<Entity id=\"SSN/USA\" patternsProximity=\"20\" recommendedConfidence=\"80\">"
    "<Pattern confidenceLevel=\"60\"><IdMatch idRef=\"Func_SSN\"/><Match idRef=\"Keyword_SSN\"/></Pattern>"
    "<Pattern confidenceLevel=\"50\"><IdMatch idRef=\"Func_SSN\"/><Match idRef=\"Keyword_SSN\"/></Pattern>"
    "</Entity>"
    "<Keyword id=\"Keyword_SSN\"><Group><Term>SSN</Term></Group></Keyword>"
    "</Rules></RulePackage>";

// The settings folder below the test's root, and a fresh start of what policy
// loads keep for the whole process (the first load's clean-up, the discovery
// cache), for a test that loads policies.
inline void prepareForPolicyLoads(const TempRoot& root) {
  makeDirectories(root.path("/private/etc/qvp/"));
  cf::resetFirstPolicyLoadForTesting();
  scan_persist::PersistentScanCache::deleteInstanceForTesting();
}

// The names of the policies `config` holds, in load order.
inline std::vector<std::string> loadedPolicyNames(const cf::ScannerConfig& config) {
  cf::PolicySet policies;
  config.getPoliciesList(policies);
  std::vector<std::string> names;
  for (const auto& policy : policies) names.push_back(policy->getName());
  return names;
}

}  // namespace qvp_test
