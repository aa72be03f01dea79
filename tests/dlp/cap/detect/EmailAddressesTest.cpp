// E-mail addresses found around every "@" of a scanned buffer: through the real
// keyword list and threat reporting, and by the address check alone on a buffer
// whose end is followed by unreadable memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KeywordScanSupport.h"
#include "tests/dlp/cap/RecordedThreat.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/detect/WordList.h"
#include "support/GuardedBuffer.h"
#include "support/TempRoot.h"

namespace {

// One reported address and where it starts in the lower-cased buffer.
struct Found {
  std::string text;
  std::size_t offset;

  bool operator==(const Found& other) const { return text == other.text && offset == other.offset; }
};

std::ostream& operator<<(std::ostream& out, const Found& found) {
  return out << '"' << found.text << "\"@" << found.offset;
}

std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Printable form of a test buffer for failure messages.
std::string shown(const std::string& bytes) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// A scan whose one policy reports e-mail addresses.
class EmailScan {
 public:
  EmailScan() {
    policy_ = scan_.addPolicy("Mail");
    policy_->setScanEmail(cf::CONFIG_ACTION_REPORT);
    scan_.load(policy_);
  }

  std::vector<Found> search(const std::string& buffer) {
    std::vector<Found> found;
    for (const qvp_test::KeywordReport& report : scan_.search(buffer).reports) {
      EXPECT_EQ("e-mail", report.typeName);
      EXPECT_EQ(cf::THREAT_EMAIL, report.type);
      EXPECT_EQ("", report.ruleName);
      EXPECT_EQ("Mail", report.policyName);
      found.push_back(Found{report.text, report.matchOffset});
    }
    return found;
  }

 private:
  qvp_test::KeywordScan scan_;
  std::shared_ptr<cf::ScannerPolicy> policy_;
};

// The address check alone, called at every "@" of `lowered` as the search would,
// with the text's last byte ending a readable page.
class GuardedEmailCheck {
 public:
  GuardedEmailCheck() : policy_(std::make_shared<cf::ScannerPolicy>("Mail")) {
    policy_->setScanEmail(cf::CONFIG_ACTION_REPORT);
    policies_.emplace_back(policy_, cf::CONFIG_ACTION_REPORT);
  }

  std::vector<Found> detect(const std::string& lowered) {
    qvp_test::GuardedBuffer text(lowered);
    std::vector<qvp_test::RecordedThreat> threats;
    cf::ScanContext context("/Users/ann/mail.txt", cf::PolicySet{policy_}, nullptr, cf::FILE_OPERATION_TRANSFER,
                            qvp_test::recordThreat, &threats, nullptr, cf::ProcessInfo("Finder"), nullptr, nullptr);
    cf::MatchHandlerParam param{};
    param.text = text.data();
    param.textLength = text.size();
    param.source = text.data();
    param.sourceLength = text.size();
    param.context = &context;
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text.data()[at] != '@') continue;
      AC_MATCH match{};
      match.position = at + 1;
      if (cf::WordList::emailDetect(&param, &match, policies_, cf::CONFIG_ACTION_REPORT)) break;
    }
    std::vector<Found> found;
    for (const qvp_test::RecordedThreat& threat : threats) {
      found.push_back(Found{threat.text, static_cast<std::size_t>(threat.matchStart - text.data())});
    }
    return found;
  }

 private:
  qvp_test::TempRoot root_;
  std::shared_ptr<cf::ScannerPolicy> policy_;
  cf::PolicyActionList policies_;
};

struct AddressCase {
  const char* what;
  std::string buffer;
  std::vector<Found> found;
};

const std::string LOCAL_62(62, 'k');

const AddressCase ADDRESS_CASES[] = {
    {"a plain address", "ann@example.com", {{"ann@example.com", 0}}},
    {"inside a sentence", "write to ann@example.com today", {{"ann@example.com", 9}}},
    {"digits on both sides", "12@34example.com", {{"12@34example.com", 0}}},
    {"every allowed byte", "a&-.?^_`9@b&-?^_`9.example.org", {{"a&-.?^_`9@b&-?^_`9.example.org", 0}}},
    {"upper case is reported lower-cased", "Mail John.Doe@Example.COM now", {{"john.doe@example.com", 5}}},

    {"one byte before the @", "a@example.com", {}},
    {"one byte before the @ after a space", " a@example.com", {{"a@example.com", 1}}},
    {"four bytes after the @", "ann@c.de", {}},
    {"exactly five bytes after the @", "ann@cd.ef", {{"ann@cd.ef", 0}}},
    {"five bytes after the @ at the end of a short buffer", "an@cd.ef", {{"an@cd.ef", 0}}},
    {"a dot before the @", "ann.@example.com", {}},
    {"a dot after the @", "ann@.example.com", {}},
    {"a hyphen after the @", "ann@-example.com", {}},

    {"a local part of 62 bytes", LOCAL_62 + "@example.com", {{LOCAL_62 + "@example.com", 0}}},
    {"a local part of 62 bytes after a space", "x " + LOCAL_62 + "@example.com", {{LOCAL_62 + "@example.com", 2}}},
    {"a local part of 63 bytes", "k" + LOCAL_62 + "@example.com", {}},
    {"a local part of 63 bytes after a space", "x k" + LOCAL_62 + "@example.com", {}},
    {"opened by a parenthesis", "(ann@example.com)", {{"ann@example.com", 1}}},
    {"in angle brackets", "Ann <ann@example.com>", {{"ann@example.com", 5}}},
    {"in square brackets", "[ann@example.com]", {{"ann@example.com", 1}}},
    {"followed by a backslash", "\"ann@example.com\\\"", {{"ann@example.com", 1}}},
    {"followed by a comma", "ann@example.com, bob", {{"ann@example.com", 0}}},
    {"a plus in the local part", "ann+news@example.com", {}},
    {"an exclamation mark in the local part", "host!ann@example.com", {}},
    {"a slash in the local part", "dir/ann@example.com", {}},
    {"a parenthesis in the domain", "ann@exam(ple.com", {}},
    {"a square bracket in the domain", "ann@example.com[1]", {}},
    {"a slash after the domain", "ann@example.com/path", {}},
    {"a semicolon closing a clause", "ann@example.com; bob", {{"ann@example.com", 0}}},
    {"a semicolon glued to a word", "ann@example.com;bob", {}},
    {"an exclamation mark closing the sentence", "mail ann@example.com!", {{"ann@example.com", 5}}},
    {"an exclamation mark glued to a word", "ann@example.com!bob", {}},
    {"a second @ in the domain", "ann@example.com@other.org", {}},
    {"a local part opened by a hyphen", " -ann@example.com", {}},
    {"a local part opened by a dot", "..ann@example.com", {}},

    {"no dot in the domain", "ann@localhost here", {}},
    {"a top-level label of 1 letter", "ann@example.c", {}},
    {"a top-level label of 2 letters", "ann@example.cc", {{"ann@example.cc", 0}}},
    {"a top-level label of 6 letters", "ann@example.museum", {{"ann@example.museum", 0}}},
    {"a top-level label of 7 letters", "ann@example.abcdefg", {}},
    {"a full stop closing the sentence", "ann@example.com. next", {{"ann@example.com", 0}}},
    {"a full stop ending the text", "write to ann@example.com.", {{"ann@example.com", 9}}},
    {"a question mark closing the sentence", "is it ann@example.com?\n", {{"ann@example.com", 6}}},
    {"a second-level country domain", "ann@example.com.au.", {{"ann@example.com.au", 0}}},
    {"a dot before a one-letter label", "ann@example.com.x", {}},
    {"a top-level label with a digit", "ann@example.com1", {}},
    {"a top-level label with a hyphen", "ann@example.co-uk", {}},
    {"a picture: png", "icon@2x.png", {}},
    {"a label beginning with png", "ann@example.pngx", {}},
    {"a label beginning with tif", "scan@page.tiff", {}},
    {"a picture: jpg", "photo@home.jpg", {}},
    {"a picture: icn", "app@bundle.icn", {}},
    {"a picture: gif", "anim@frame.gif", {}},
    {"a library: dll", "lib@system.dll", {}},
    {"a two-letter label that starts a picture ending", "ann@example.pn", {{"ann@example.pn", 0}}},
    {"the prefix of an internationalised label", "ann@example.xn--", {{"ann@example.xn--", 0}}},
    {"the shorter forms of that prefix", "ann@example.xn- bob@example.xn",
     {{"ann@example.xn-", 0}, {"bob@example.xn", 16}}},
    {"a label longer than that prefix", "ann@example.xn--p1", {}},

    {"seven bytes in all", " b@cd.ef ", {}},
    {"eight bytes in all", " b@cde.fg ", {{"b@cde.fg", 1}}},

    {"several addresses", "To: ann@example.com, Bob <bob@mail.example.org>\n\tcarl@example.net",
     {{"ann@example.com", 4}, {"bob@mail.example.org", 26}, {"carl@example.net", 49}}},
    {"an address next to a rejected one", "x+y@example.com ann@example.com", {{"ann@example.com", 16}}},
};

TEST(EmailAddresses, CandidatesAroundTheAt) {
  EmailScan scan;
  GuardedEmailCheck check;
  for (const AddressCase& c : ADDRESS_CASES) {
    SCOPED_TRACE(std::string(c.what) + ": " + shown(c.buffer));
    EXPECT_EQ(c.found, scan.search(c.buffer));
    EXPECT_EQ(c.found, check.detect(lowerAscii(c.buffer)));
  }
}

TEST(EmailAddresses, EveryPrefixOfABufferEndingInAnAddress) {
  // Each prefix ends the buffer somewhere in the address or just after it, so a
  // read past the end would fault.
  GuardedEmailCheck check;
  const std::string buffer = "mail (ann.lee@mail.example.org";
  for (std::size_t length = 0; length <= buffer.size(); ++length) {
    const std::string prefix = buffer.substr(0, length);
    SCOPED_TRACE(prefix);
    // Cut inside the domain, the prefix is an address of its own while its
    // top-level label is 2 to 6 letters: "mail.ex" to "mail.exampl", "mail.example.or".
    std::vector<Found> expected;
    if ((length >= 21 && length <= 25) || length >= 29) expected.push_back(Found{prefix.substr(6), 6});
    EXPECT_EQ(expected, check.detect(prefix));
  }
}

// The bytes around an address, as the address's rule sorts them.
struct ByteClasses {
  std::string ends;
  std::string rejects;
};

std::string range(int first, int last) {
  std::string bytes;
  for (int byte = first; byte <= last; ++byte) bytes += static_cast<char>(byte);
  return bytes;
}

const std::string ALLOWED = range('a', 'z') + range('A', 'Z') + range('0', '9') + "&-.?^_`";

const ByteClasses LOCAL_PART_BYTES = {
    range(0x00, 0x01) + range(0x09, 0x0D) + "\x14" + " \"'(,:<=>[" + range(0x7B, 0xFF),
    range(0x02, 0x08) + range(0x0E, 0x13) + range(0x15, 0x1F) + "!#$%)*+/;@\\]",
};

const ByteClasses DOMAIN_BYTES = {
    range(0x00, 0x01) + range(0x09, 0x0D) + "\x15" + " \"'),:<=>\\]" + range(0x7B, 0xFF),
    range(0x02, 0x08) + range(0x0E, 0x14) + range(0x16, 0x1F) + "!#$%(*+/;@[",
};

TEST(EmailAddresses, EveryByteIsAllowedEndingOrRejectingOnEachSide) {
  for (const ByteClasses* side : {&LOCAL_PART_BYTES, &DOMAIN_BYTES}) {
    for (int byte = 0; byte <= 0xFF; ++byte) {
      const char c = static_cast<char>(byte);
      const int classes = (ALLOWED.find(c) != std::string::npos) + (side->ends.find(c) != std::string::npos) +
                          (side->rejects.find(c) != std::string::npos);
      EXPECT_EQ(1, classes) << "byte " << byte << (side == &DOMAIN_BYTES ? " after" : " before");
    }
  }
}

TEST(EmailAddresses, BytesBeforeTheLocalPart) {
  EmailScan scan;
  GuardedEmailCheck check;
  const std::vector<Found> address = {{"ann@example.com", 3}};
  for (const std::string* bytes : {&LOCAL_PART_BYTES.ends, &LOCAL_PART_BYTES.rejects}) {
    const bool ends = bytes == &LOCAL_PART_BYTES.ends;
    for (char byte : *bytes) {
      const std::string buffer = std::string("xy") + byte + "ann@example.com";
      SCOPED_TRACE(shown(buffer));
      EXPECT_EQ(ends ? address : std::vector<Found>{}, scan.search(buffer));
      EXPECT_EQ(ends ? address : std::vector<Found>{}, check.detect(buffer));
    }
  }
}

TEST(EmailAddresses, BytesAfterTheDomain) {
  EmailScan scan;
  GuardedEmailCheck check;
  const std::vector<Found> address = {{"ann@example.com", 0}};
  // Punctuation that closes a sentence ends the domain before white space or the
  // end of the text, whatever it does inside a token.
  const std::string closing = ".;)]!?";
  for (const std::string* bytes : {&DOMAIN_BYTES.ends, &DOMAIN_BYTES.rejects}) {
    for (char byte : *bytes) {
      for (const std::string& after : {std::string(""), std::string(" zz"), std::string("zz")}) {
        const bool closes = closing.find(byte) != std::string::npos && (after.empty() || after[0] == ' ');
        const bool ends = bytes == &DOMAIN_BYTES.ends || closes;
        const std::string buffer = "ann@example.com" + std::string(1, byte) + after;
        SCOPED_TRACE(shown(buffer));
        EXPECT_EQ(ends ? address : std::vector<Found>{}, scan.search(buffer));
        EXPECT_EQ(ends ? address : std::vector<Found>{}, check.detect(buffer));
      }
    }
  }
}

TEST(EmailAddresses, OnlyPoliciesThatScanForEmailGetTheReport) {
  qvp_test::KeywordScan scan;
  auto mail = scan.addPolicy("Mail");
  mail->setScanEmail(cf::CONFIG_ACTION_REPORT);
  scan.load(mail);
  auto other = scan.addPolicy("Other");
  scan.list.addWord("@", cf::KEYWORD_CATEGORY_EMAIL, other, "");

  const qvp_test::KeywordSearch found = scan.search("ann@example.com");
  ASSERT_EQ(1u, found.reports.size());
  EXPECT_EQ("Mail", found.reports[0].policyName);
}

TEST(EmailAddresses, NothingWhenNoPolicyScansForEmailAnyMore) {
  qvp_test::KeywordScan scan;
  auto mail = scan.addPolicy("Mail");
  mail->setScanEmail(cf::CONFIG_ACTION_REPORT);
  scan.load(mail);
  mail->setScanEmail(cf::CONFIG_ACTION_IGNORE);
  const qvp_test::KeywordSearch found = scan.search("ann@example.com");
  EXPECT_TRUE(found.reports.empty());
  EXPECT_EQ(0, found.result);
}

TEST(EmailAddresses, ABlockingReportEndsTheSearch) {
  qvp_test::KeywordScan scan;
  auto mail = scan.addPolicy("Mail", cf::CONFIG_ACTION_BLOCK);
  mail->setScanEmail(cf::CONFIG_ACTION_BLOCK);
  scan.load(mail);
  const qvp_test::KeywordSearch found = scan.search("ann@example.com bob@example.com");
  EXPECT_EQ(1, found.result);
  ASSERT_EQ(1u, found.reports.size());
  EXPECT_EQ("ann@example.com", found.reports[0].text);
}

TEST(EmailAddresses, AStoppedScanEndsTheSearchWithoutBlocking) {
  qvp_test::KeywordScan scan;
  auto mail = scan.addPolicy("Mail");
  mail->setScanEmail(cf::CONFIG_ACTION_REPORT);
  scan.load(mail);
  const qvp_test::KeywordSearch found = scan.search("ann@example.com bob@example.com", true);
  EXPECT_EQ(0, found.result);
  EXPECT_TRUE(found.stopped);
  ASSERT_EQ(1u, found.reports.size());
  EXPECT_EQ("ann@example.com", found.reports[0].text);
}

}  // namespace
