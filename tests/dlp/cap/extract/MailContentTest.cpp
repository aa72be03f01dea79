#include "src/dlp/cap/extract/MailContent.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PredicateCase {
  const char* label;
  std::string data;
  bool expected;
};

TEST(MailContent, HasEmailHeadersNeedsThreeKnownFields) {
  const std::string padding = "X-Padding: " + std::string(4000, 'p') + "\r\n";
  const PredicateCase cases[] = {
      {"subject and from only", "Subject: hi\r\nFrom: a@b\r\n\r\n", false},
      {"message id added", "Subject: hi\r\nFrom: a@b\r\nMessage-ID: <1@b>\r\n\r\n", true},
      {"message id in capitals", "Subject: hi\r\nFrom: a@b\r\nMESSAGE-ID: <1@b>\r\n\r\n", true},
      {"to and content type", "To: c@d\r\nContent-Type: text/plain\r\nFrom: a@b\r\n\r\n", true},
      {"transfer encoding counts", "Content-Transfer-Encoding: 7bit\r\nTo: c@d\r\nFrom: a@b\r\n\r\n", true},
      {"no blank after a colon", "Subject:text\r\nFrom: a@b\r\nTo: c@d\r\n\r\n", false},
      {"empty values do not count", "Subject: \r\nFrom: a@b\r\nTo: c@d\r\n\r\n", false},
      {"a value-less field", "Subject:\r\nFrom: a@b\r\nTo: c@d\r\n\r\n", false},
      {"fields after the empty line", "Subject: hi\r\n\r\nFrom: a@b\r\nTo: c@d\r\n\r\n", false},
      {"LF line ends", "Subject: hi\nFrom: a@b\nTo: c@d\n\n", true},
      {"LF line ends, two fields", "Subject: hi\nFrom: a@b\n\n", false},
      {"fields beyond 4000 bytes", padding + "Subject: hi\r\nFrom: a@b\r\nTo: c@d\r\n\r\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cf::hasEmailHeaders(c.data.data(), c.data.size()), c.expected) << c.label;
}

TEST(MailContent, IsRfc1341InternetMessageContentNeedsAMultipartTypeWithBoundary) {
  const std::string padding = "X-Padding: " + std::string(8000, 'p') + "\r\n";
  const PredicateCase cases[] = {
      {"mixed with boundary", "Content-Type: multipart/mixed; boundary=xyz\r\n\r\n", true},
      {"quoted boundary", "Content-Type: multipart/alternative; boundary=\"==x==\"\r\n\r\n", true},
      {"folded boundary", "Content-Type: multipart/mixed;\r\n\tboundary=xyz\r\n\r\n", true},
      {"LF line ends", "Content-Type: multipart/mixed;\n\tboundary=xyz\n\n", true},
      {"lower-case field name", "content-type: multipart/mixed; boundary=xyz\r\n\r\n", true},
      {"no boundary", "Content-Type: multipart/mixed\r\n\r\n", false},
      {"empty boundary", "Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n", false},
      {"blanks around '='", "Content-Type: multipart/mixed; boundary = xyz\r\n\r\n", false},
      {"capital type", "Content-Type: Multipart/mixed; boundary=xyz\r\n\r\n", false},
      {"not multipart", "Content-Type: text/plain; boundary=xyz\r\n\r\n", false},
      {"value of 10 bytes", "Content-Type: multipart/\r\n\r\n", false},
      {"without the empty line", "Content-Type: multipart/mixed; boundary=xyz\r\n", false},
      {"beyond 8000 bytes", padding + "Content-Type: multipart/mixed; boundary=xyz\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cf::isRfc1341InternetMessageContent(c.data.data(), c.data.size()), c.expected) << c.label;
  }
}

TEST(MailContent, IsBase64InlinedEmailFileReadsTheInlineFileName) {
  struct Case {
    const char* label;
    std::string data;
    bool expected;
    const char* fileName;  // after the call, which starts with "previous"
  };
  const std::string head = "Subject: s\r\nContent-Transfer-Encoding: base64\r\n";
  const Case cases[] = {
      {"quoted file name", head + "Content-Disposition: inline; filename=\"a.pdf\"\r\n\r\nQUJD", true, "\"a.pdf\""},
      {"tail cut at ';'", head + "Content-Disposition: inline; filename=a.pdf;size=10\r\n\r\n", true, "a.pdf"},
      {"no file name", head + "Content-Disposition: inline\r\n\r\n", true, "previous"},
      {"short disposition", head + "Content-Disposition: inline;x\r\n\r\n", true, "previous"},
      {"attachment", head + "Content-Disposition: attachment; filename=a.pdf\r\n\r\n", false, "previous"},
      {"no disposition", head + "\r\n", false, "previous"},
      {"BASE64 in capitals",
       "Content-Transfer-Encoding: BASE64\r\nContent-Disposition: inline; filename=a\r\n\r\n", false, "previous"},
      {"other encoding",
       "Content-Transfer-Encoding: 7bit\r\nContent-Disposition: inline; filename=a\r\n\r\n", false, "previous"},
  };
  for (const auto& c : cases) {
    std::string fileName = "previous";
    EXPECT_EQ(cf::isBase64InlinedEmailFile(c.data.data(), c.data.size(), fileName), c.expected) << c.label;
    EXPECT_EQ(fileName, c.fileName) << c.label;
  }
}

}  // namespace
