#pragma once

// Stored policy documents for tests: the server's ping and re-provisioning
// replies built as text, with their family maps of global items and policies,
// checked by xmllint and stored encrypted as the agent keeps them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/Dictionaries.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/util/DefaultQvpEncryptedStream.h"
#include "src/util/EncryptedFileWriter.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace qvp_test {

// Key and value texts of a map; a value is XML text (plain text, or the items of
// a nested map or list).
using SoapEntries = std::vector<std::pair<std::string, std::string>>;

// "<item><key>k</key><value>v</value></item>".
inline std::string soapItem(const std::string& key, const std::string& valueXml) {
  return "<item><key>" + key + "</key><value>" + valueXml + "</value></item>";
}

// The items of a map, in order.
inline std::string soapItems(const SoapEntries& entries) {
  std::string xml;
  for (const auto& [key, value] : entries) xml += soapItem(key, value);
  return xml;
}

// The entries of a list of strings.
inline std::string soapStrings(const std::vector<std::string>& entries) {
  std::string xml;
  for (const std::string& entry : entries) xml += "<item>" + entry + "</item>";
  return xml;
}

// The entries of a list of maps, each entry holding its map's items.
inline std::string soapMapList(const std::vector<SoapEntries>& entries) {
  std::string xml;
  for (const SoapEntries& entry : entries) xml += "<item>" + soapItems(entry) + "</item>";
  return xml;
}

// The entries of an "app-list-channel" list: (application, channel).
inline std::string appChannelList(const std::vector<std::pair<std::string, int>>& applications) {
  std::vector<SoapEntries> entries;
  for (const auto& [name, channel] : applications) {
    entries.push_back({{"code", name}, {"channel", std::to_string(channel)}});
  }
  return soapMapList(entries);
}

// The family map of a reply ("ContentFilteringResponse" or "DataRestResponse"):
// global items and policies, in document order.
class PolicyDocument {
 public:
  // A global item such as "cap_blocked_files"; `valueXml` is its value's content.
  PolicyDocument& global(const std::string& key, const std::string& valueXml) {
    items_.emplace_back(key, valueXml);
    return *this;
  }
  // A policy named `name` with its map entries (keys of the policy map).
  PolicyDocument& policy(const std::string& name, const SoapEntries& entries) {
    items_.emplace_back(name, soapItems(entries));
    return *this;
  }
  // A policy with nothing but its kind; an empty kind leaves "kind" out.
  PolicyDocument& policyOfKind(const std::string& name, const std::string& kind) {
    SoapEntries entries = {{"policy-type", "1"}, {"policy-action", "report"}};
    if (!kind.empty()) entries.emplace_back("kind", kind);
    return policy(name, entries);
  }
  // The items of the family map.
  std::string items() const { return soapItems(items_); }

 private:
  SoapEntries items_;
};

// A SOAP 1.2 reply whose body holds one "ns1:<function>Response" per entry of
// `responses` (function name, items of its return map), in order.
inline std::string soapReply(const std::vector<std::pair<std::string, std::string>>& responses) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:ns1=\"urn:qvp\"><SOAP-ENV:Body>";
  for (const auto& [function, returnItems] : responses) {
    xml += "<ns1:" + function + "Response><return>" + returnItems + "</return></ns1:" + function + "Response>";
  }
  return xml + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A reply of `function` ("Ping" or "Reprovision") whose return map holds the
// family map `family` of `document`.
inline std::string familyReply(const std::string& function, const std::string& family,
                               const PolicyDocument& document) {
  return soapReply({{function, soapItem(family, document.items())}});
}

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
