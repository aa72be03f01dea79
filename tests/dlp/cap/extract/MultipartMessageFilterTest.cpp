#include "src/dlp/cap/extract/MultipartMessageFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dlp/cap/extract/MailContent.h"
#include "support/FilterTestSupport.h"
#include "tests/dlp/cap/extract/mail_fixtures/MailFilterRun.h"

namespace {

using mail_test::MailItem;

const cf::FilterSettings SETTINGS(cf::FilterSettings::EXTRACT_METADATA);

std::string message(const std::string& body, const std::string& contentType = "multipart/mixed; boundary=\"b1\"") {
  return "From: a@example.com\r\nSubject: parts\r\nContent-Type: " + contentType + "\r\n\r\n" + body;
}

// A part with the given header lines (each ending in CR LF) and body, with the
// delimiter line before it.
std::string part(const std::string& headerLines, const std::string& body) {
  return "--b1\r\n" + headerLines + "\r\n" + body + "\r\n";
}

const std::string CLOSE = "--b1--\r\n";

// Splits `input` at every chunk size (and every output size given) and expects the
// same items each time.
void expectItems(const std::string& input, const std::vector<MailItem>& expected,
                 const std::vector<size_t>& outSizes = {65536}) {
  for (size_t outSize : outSizes) {
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      cf::MultipartMessageFilter filter(SETTINGS);
      const mail_test::MailRun result = mail_test::runMailFilter(filter, input, chunk, outSize);
      EXPECT_EQ(result.items, expected) << "chunk " << chunk << ", output " << outSize;
      EXPECT_EQ(result.run.failures, 0) << "chunk " << chunk << ", output " << outSize;
      EXPECT_FALSE(result.run.stalled) << "chunk " << chunk << ", output " << outSize;
    }
  }
}

TEST(MultipartMessageFilter, SplitsPartsWithNamesAndBase64Flags) {
  const std::string input = message(
      "preamble text\r\n" + part("Content-Type: text/plain\r\n", "hello\r\nworld") +
      part("Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n"
           "Content-Transfer-Encoding: base64\r\n",
           "QUJD\r\nREVG") +
      part("Content-Disposition: attachment; name=b.txt\r\n", "bee") +
      part("Content-Disposition: attachment; filename=\"c.bin\"; name=other\r\nContent-Transfer-Encoding: BASE64\r\n",
           "R0hJ") +
      CLOSE);
  expectItems(input, {{"", "hello\r\nworld", false},
                      {"a.pdf", "QUJD\r\nREVG", true},
                      {"b.txt", "bee", false},
                      {"c.bin", "R0hJ", false}});
}

TEST(MultipartMessageFilter, ReadsTheBoundaryParameterAsWritten) {
  struct Case {
    const char* contentType;
    bool split;
  };
  const Case cases[] = {
      {"multipart/mixed; boundary=\"b1\"", true},
      {"multipart/mixed; boundary=b1", true},
      {"multipart/mixed;\r\n\tboundary=\"b1\"", true},
      {"multipart/mixed; boundary = \"b1\"", false},
      {"multipart/mixed; boundary= b1 ", true},
      {"text/plain", false},
  };
  const std::string body = part("Content-Disposition: attachment; filename=x.txt\r\n", "text") + CLOSE;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    if (c.split) {
      expectItems(message(body, c.contentType), {{"x.txt", "text", false}});
      continue;
    }
    // Without a boundary the body passes through as it is, in the current item.
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      cf::MultipartMessageFilter filter(SETTINGS);
      const mail_test::MailRun result = mail_test::runMailFilter(filter, message(body, c.contentType), chunk);
      EXPECT_TRUE(result.items.empty());
      EXPECT_EQ(result.run.output, body);
    }
  }
}

TEST(MultipartMessageFilter, DropsOnlyTheLineEndBeforeADelimiter) {
  struct Case {
    const char* body;  // up to the delimiter
    const char* delivered;
  };
  const Case cases[] = {
      {"hello\r\n", "hello"},       {"hello", "hello"},       {"hello\r\n\r\n", "hello\r\n"},
      {"hello\n", "hello"},         {"hello\r", "hello\r"},   {"\r\n", ""},
      {"hello\n\n", "hello\n"},     {"\n", ""},
      {"", ""},                     {"a\r\nb\r\n", "a\r\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string input = message("--b1\r\nContent-Disposition: inline; filename=t\r\n\r\n" + std::string(c.body) +
                                      "--b1\r\n\r\nnext\r\n" + CLOSE);
    // Output buffers down to 3 bytes hold the line end back with the delimiter.
    expectItems(input, {{"t", c.delivered, false}, {"t", "next", false}}, {3, 5, 64, 65536});
  }
}

TEST(MultipartMessageFilter, DeliversALargeBodyOverSeveralCalls) {
  std::string body;
  for (int i = 0; body.size() < 5000; ++i) body += "line " + std::to_string(i) + " of the body\r\n";
  const std::string input =
      message(part("Content-Disposition: attachment; filename=big.txt\r\n", body + "last") +
              part("Content-Disposition: attachment; filename=small.txt\r\n", "small") + CLOSE);
  const std::vector<MailItem> expected = {{"big.txt", body + "last", false}, {"small.txt", "small", false}};
  for (size_t outSize : {size_t{3}, size_t{64}, size_t{1000}}) {
    // The whole message in one chunk: the filter is called again and again for it.
    cf::MultipartMessageFilter filter(SETTINGS);
    const mail_test::MailRun result = mail_test::runMailFilter(filter, input, input.size(), outSize);
    EXPECT_EQ(result.items, expected) << outSize;
    EXPECT_GT(static_cast<size_t>(result.run.calls), body.size() / outSize) << outSize;
  }
  expectItems(input, expected, {64, 65536});
}

TEST(MultipartMessageFilter, HeaderlessPartKeepsThePreviousName) {
  const std::string input =
      message(part("Content-Disposition: attachment; filename=first.txt\r\n", "one") + "--b1\r\n\r\ntwo\r\n" +
              part("Content-Type: text/plain\r\n", "three") + "--b1\r\n\r\nfour\r\n" + CLOSE);
  expectItems(input,
              {{"first.txt", "one", false}, {"first.txt", "two", false}, {"", "three", false}, {"", "four", false}});
}

TEST(MultipartMessageFilter, HandsOnANestedMultipartWithItsHeaderBlock) {
  const std::string innerHeader = "Content-Type: multipart/alternative; boundary=\"in\"\r\n\r\n";
  const std::string innerBody =
      "--in\r\nContent-Type: text/plain\r\n\r\nplain text\r\n--in\r\nContent-Type: text/html\r\n"
      "Content-Disposition: inline; filename=page.html\r\n\r\n<p>html</p>\r\n--in--";
  const std::string input = message(part("Content-Disposition: attachment; filename=note.txt\r\n", "note") +
                                    "--b1\r\n" + innerHeader + innerBody + "\r\n" +
                                    part("Content-Disposition: attachment; filename=after.txt\r\n", "after") + CLOSE);
  // The nested item keeps the name the filter had; the next level names its parts.
  expectItems(input, {{"note.txt", "note", false},
                      {"note.txt", innerHeader + innerBody, false},
                      {"after.txt", "after", false}});

  // A small output buffer hands the header block on in pieces, announced once.
  cf::MultipartMessageFilter filter(SETTINGS);
  const mail_test::MailRun small = mail_test::runMailFilter(filter, input, input.size(), 16);
  ASSERT_EQ(small.items.size(), 3u);
  EXPECT_EQ(small.items[1].data, innerHeader + innerBody);

  cf::MultipartMessageFilter nested(SETTINGS);
  EXPECT_EQ(mail_test::runMailFilter(nested, innerHeader + innerBody, 7).items,
            (std::vector<MailItem>{{"", "plain text", false}, {"page.html", "<p>html</p>", false}}));
}

std::string withLfLineEnds(std::string text) {
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  return text;
}

// The items of a message as the chain reads them: a nested multipart item is
// split again by a filter of its own.
void collectLeaves(const std::string& input, size_t chunk, std::vector<MailItem>& leaves) {
  cf::MultipartMessageFilter filter(SETTINGS);
  const mail_test::MailRun run = mail_test::runMailFilter(filter, input, chunk);
  EXPECT_EQ(run.run.failures, 0);
  EXPECT_FALSE(run.run.stalled);
  for (const MailItem& item : run.items) {
    if (cf::isRfc1341InternetMessageContent(item.data.data(), item.data.size())) {
      collectLeaves(item.data, chunk, leaves);
    } else {
      leaves.push_back(item);
    }
  }
}

// Mail saved with LF line ends (mbox files, messages saved on a Mac) is split
// as its CR LF twin is: the same parts, names, encodings and text.
TEST(MultipartMessageFilter, LfLineEndsGiveTheItemsOfTheCrLfTwin) {
  const std::string inner =
      "Content-Type: multipart/alternative; boundary=in\r\n\r\n--in\r\nContent-Type: text/plain\r\n\r\n"
      "plain text\r\n--in\r\nContent-Disposition: inline; filename=page.html\r\n\r\n<p>html</p>\r\n--in--\r\n";
  const std::string crLf = message(
      "preamble\r\n" + part("Content-Type: text/plain\r\n", "first line\r\nsecond line") +
      part("Content-Disposition: attachment; filename=card.bin\r\nContent-Transfer-Encoding: base64\r\n",
           "Q2FyZDogNDExMSAxMTExIDExMTEgMTExMQ==") +
      part("Content-Disposition: attachment; filename=qp.txt\r\nContent-Transfer-Encoding: quoted-printable\r\n",
           "Card: 6011-1111-1111-=\r\n1117 a=3Db") +
      "--b1\r\n\r\nno header lines\r\n" + "--b1\r\n" + inner + "\r\n" + CLOSE);
  const std::string lf = withLfLineEnds(crLf);
  ASSERT_EQ(lf.find('\r'), std::string::npos);
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    std::vector<MailItem> fromCrLf;
    collectLeaves(crLf, chunk, fromCrLf);
    for (MailItem& item : fromCrLf) item.data = withLfLineEnds(item.data);
    std::vector<MailItem> fromLf;
    collectLeaves(lf, chunk, fromLf);
    EXPECT_EQ(fromLf, (std::vector<MailItem>{{"", "first line\nsecond line", false},
                                             {"card.bin", "Q2FyZDogNDExMSAxMTExIDExMTEgMTExMQ==", true},
                                             {"qp.txt", "Card: 6011-1111-1111-1117 a=b", false},
                                             {"qp.txt", "no header lines", false},
                                             {"", "plain text", false},
                                             {"page.html", "<p>html</p>", false}}));
    EXPECT_EQ(fromLf, fromCrLf);
  }
}

TEST(MultipartMessageFilter, PassesTheEpilogueOnWithTheLastPart) {
  struct Case {
    const char* afterClose;
    const char* tail;
  };
  const Case cases[] = {
      {"\r\nepilogue text\r\n", "epilogue text\r\n"},
      {"\nepilogue text\n", "epilogue text\n"},
      {"\n", ""},
      {"", ""},
      {"\r\n", ""},
      {"\rX", "\rX"},
      {"trailing", "trailing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.afterClose);
    const std::string input =
        message(part("Content-Disposition: attachment; filename=a\r\n", "body") + "--b1--" + c.afterClose);
    expectItems(input, {{"a", std::string("body") + c.tail, false}});
  }
}

TEST(MultipartMessageFilter, TextAfterADelimiterThatIsNotALineGoesOnAsBody) {
  const std::string input = message(part("Content-Disposition: attachment; filename=a\r\n", "one") + "--b1zz\r\n" +
                                    part("Content-Disposition: attachment; filename=b\r\n", "two") + CLOSE);
  expectItems(input, {{"a", "onezz", false}, {"b", "two", false}});
}

TEST(MultipartMessageFilter, DeliversTheTailOfAMessageCutShort) {
  const std::string input =
      message(part("Content-Disposition: attachment; filename=a\r\n", "one") +
              "--b1\r\nContent-Disposition: attachment; filename=b\r\n\r\nlast part without its delimiter\r\n");
  expectItems(input, {{"a", "one", false}, {"b", "last part without its delimiter\r\n", false}});
}

TEST(MultipartMessageFilter, FailsBeyondTheLimitsUntilFinalUpdate) {
  struct Case {
    const char* label;
    std::string lead;  // what comes before the padded search
    size_t limit;
  };
  const Case cases[] = {
      {"message header block", "", 32000},
      {"preamble", message(""), 600000},
      {"part header block", message("--b1\r\n"), 600000},
  };
  const std::string good = message(part("Content-Disposition: attachment; filename=ok\r\n", "fine") + CLOSE);
  for (const auto& c : cases) {
    // The header block searches need no line structure; the padding is one long line.
    const std::string exact = c.lead + std::string(c.limit, 'h');
    for (size_t chunk : {size_t{4096}, size_t{65536}}) {
      SCOPED_TRACE(std::string(c.label) + ", chunk " + std::to_string(chunk));
      cf::MultipartMessageFilter filter(SETTINGS);
      const mail_test::MailRun held = mail_test::runMailFilter(filter, exact, chunk, 65536, false);
      EXPECT_EQ(held.run.failures, 0);
      EXPECT_EQ(held.run.output, "");

      const mail_test::MailRun over = mail_test::runMailFilter(filter, "h", 1, 65536, false);
      EXPECT_EQ(over.run.failures, 1);
      // Later input fails as well, and is consumed.
      const std::string more = good;
      const char* cursor = more.data();
      cf::FilterChainState state;
      char out[64];
      EXPECT_EQ(filter.update(cursor, more.data() + more.size(), out, sizeof(out), state), -1);
      EXPECT_EQ(cursor, more.data() + more.size());

      EXPECT_EQ(filter.finalUpdate(out, sizeof(out), state), 0);
      EXPECT_EQ(mail_test::runMailFilter(filter, good, chunk).items,
                (std::vector<MailItem>{{"ok", "fine", false}}));
    }
  }
}

TEST(MultipartMessageFilter, StartsOverAfterFinalUpdate) {
  const std::string first = message(part("Content-Disposition: attachment; filename=one\r\n", "1") + CLOSE);
  const std::string second = message(part("Content-Transfer-Encoding: base64\r\n", "Mg==") + CLOSE,
                                     "multipart/related; boundary=b1");
  cf::MultipartMessageFilter filter(SETTINGS);
  EXPECT_EQ(mail_test::runMailFilter(filter, first, 7).items, (std::vector<MailItem>{{"one", "1", false}}));
  EXPECT_EQ(mail_test::runMailFilter(filter, second, 7).items, (std::vector<MailItem>{{"", "Mg==", true}}));
}

}  // namespace
