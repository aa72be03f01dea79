#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dlp/cap/extract/MailContent.h"
#include "src/dlp/cap/extract/MultipartMessageFilter.h"
#include "src/dlp/cap/extract/QuotedPrintableDecoder.h"
#include "src/util/Base64.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"
#include "support/OracleDriverCases.h"
#include "tests/dlp/cap/extract/mail_fixtures/MailFilterRun.h"

// Messages written by Python's email package, split by the multipart filter at
// every chunk size, against the parts the email package reads from the same
// bytes: names, transfer encodings and bodies (Base64 and quoted-printable
// bodies decoded). The same messages with LF
// line ends give the same parts.

namespace {

struct OraclePart {
  std::string name;
  std::string encoding;
  std::string raw;
  std::string decoded;
};

struct OracleMessage {
  std::string name;
  size_t headerBlock = 0;
  std::vector<OraclePart> parts;
};

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string withLfLineEnds(std::string text) {
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  return text;
}

std::string fixtureScript() {
  std::string folder = __FILE__;
  folder.erase(folder.find_last_of('/'));
  return folder + "/mail_fixtures/make_messages.py";
}

// The items of a message the way the chain reads them: a nested multipart item
// is split again by a filter of its own.
void collectLeaves(const std::string& message, size_t chunk, std::vector<mail_test::MailItem>& leaves) {
  cf::MultipartMessageFilter filter{cf::FilterSettings(cf::FilterSettings::EXTRACT_METADATA)};
  const mail_test::MailRun run = mail_test::runMailFilter(filter, message, chunk);
  EXPECT_EQ(run.run.failures, 0);
  for (const mail_test::MailItem& item : run.items) {
    if (cf::isRfc1341InternetMessageContent(item.data.data(), item.data.size())) {
      collectLeaves(item.data, chunk, leaves);
    } else {
      leaves.push_back(item);
    }
  }
}

TEST(MailOracle, PartsAgreeWithThePythonEmailPackage) {
  qvp_test::TempRoot root;
  const qvp_test::RunResult made =
      qvp_test::runToEnd(qvp_test::DEBIAN_PYTHON, {fixtureScript(), root.dir()}, qvp_test::ORACLE_TIMEOUT_MS);
  if (made.exitCode == qvp_test::GENERATOR_SKIPPED_EXIT) GTEST_SKIP() << "python3's email package is missing";
  ASSERT_EQ(made.exitCode, 0);

  std::vector<OracleMessage> messages;
  for (const std::string& line : qvp_test::splitText(made.output, '\n')) {
    const std::vector<std::string> fields = qvp_test::splitText(line + "\t", '\t');
    if (fields.size() >= 3 && fields[0] == "message") {
      messages.push_back({fields[1], std::stoul(fields[2]), {}});
    } else if (fields.size() >= 5 && fields[0] == "part" && !messages.empty()) {
      messages.back().parts.push_back({fields[1], fields[2], fromHex(fields[3]), fromHex(fields[4])});
    }
  }
  ASSERT_GE(messages.size(), 5u);

  for (const OracleMessage& message : messages) {
    const std::string crLf = filter_test::readFile(root.dir() + "/" + message.name + ".eml");
    ASSERT_FALSE(crLf.empty()) << message.name;
    EXPECT_TRUE(cf::isRfc1341InternetMessageContent(crLf.data(), crLf.size())) << message.name;
    EXPECT_TRUE(cf::hasEmailHeaders(crLf.data(), crLf.size())) << message.name;
    EXPECT_LE(message.headerBlock, 32000u) << message.name;
    for (const bool lineFeedsOnly : {false, true}) {
      const std::string bytes = lineFeedsOnly ? withLfLineEnds(crLf) : crLf;
      const auto asSent = [lineFeedsOnly](const std::string& text) {
        return lineFeedsOnly ? withLfLineEnds(text) : text;
      };
      for (size_t chunk : filter_test::CHUNK_SIZES) {
        SCOPED_TRACE(message.name + (lineFeedsOnly ? ", LF only" : "") + ", chunk " + std::to_string(chunk));
        std::vector<mail_test::MailItem> leaves;
        collectLeaves(bytes, chunk, leaves);
        ASSERT_EQ(leaves.size(), message.parts.size());
        for (size_t i = 0; i < leaves.size(); ++i) {
          const OraclePart& expected = message.parts[i];
          EXPECT_EQ(leaves[i].name, expected.name) << i;
          EXPECT_EQ(leaves[i].base64, expected.encoding == "base64") << i;
          if (cf::QuotedPrintableDecoder::isQuotedPrintable(expected.encoding)) {
            // The email package gives the hard line breaks of decoded text as LF.
            EXPECT_EQ(withLfLineEnds(leaves[i].data), withLfLineEnds(expected.decoded)) << i;
          } else if (!leaves[i].base64) {
            EXPECT_EQ(leaves[i].data, asSent(expected.raw)) << i;
          } else {
            std::string decoded;
            qvp::base64::decode(leaves[i].data.data(), leaves[i].data.size(), decoded, true);
            EXPECT_EQ(decoded, expected.decoded) << i;
          }
        }
      }
    }
  }
}

}  // namespace
