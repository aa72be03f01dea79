#include "src/dlp/cap/extract/QuotedPrintableDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dlp/cap/extract/EmailMessageFilter.h"
#include "src/dlp/cap/extract/MultipartMessageFilter.h"
#include "support/FilterTestSupport.h"
#include "tests/dlp/cap/extract/mail_fixtures/MailFilterRun.h"

namespace {

using mail_test::MailItem;

struct DecodeCase {
  const char* label;
  std::string encoded;
  std::string decoded;
};

// Soft line breaks inside numbers that detectors look for, escapes, and what is
// kept because it is no escape.
const DecodeCase CASES[] = {
    {"soft break inside a card", "Card: 6011-1111-1111-=\r\n1117 on file\r\n", "Card: 6011-1111-1111-1117 on file\r\n"},
    {"soft break with a lone LF inside an IBAN", "IBAN DE89 3704 0044 05=\n32 0130 00\n",
     "IBAN DE89 3704 0044 0532 0130 00\n"},
    {"escaped equals sign", "a=3Db", "a=b"},
    {"lower-case hexadecimal digits", "a=3db=c3=a9", "a=b\xC3\xA9"},
    {"escaped UTF-8", "caf=C3=A9 na=C3=AFve", "caf\xC3\xA9 na\xC3\xAFve"},
    {"malformed escape kept", "x=ZZy", "x=ZZy"},
    {"one hexadecimal digit then no other", "x=AZy", "x=AZy"},
    {"escape after a kept equals sign", "==3D=A=3D", "===A="},
    {"CR without LF after the equals sign", "a=\rb", "a=\rb"},
    {"equals sign at the end", "end=", "end="},
    {"equals sign and one digit at the end", "end=4", "end=4"},
    {"equals sign and CR at the end", "end=\r", "end=\r"},
    {"hard line breaks kept", "one\r\ntwo\nthree", "one\r\ntwo\nthree"},
    {"soft break at the very start", "=\r\nstart", "start"},
    {"blank before a line end kept", "a \r\nb", "a \r\nb"},
};

// Decodes `encoded` handed over in pieces of `chunk` bytes into an output of
// `outSize` bytes per call.
std::string decodeInPieces(const std::string& encoded, size_t chunk, size_t outSize) {
  cf::QuotedPrintableDecoder decoder;
  std::string decoded;
  std::vector<char> out(outSize);
  for (size_t offset = 0; offset < encoded.size(); offset += chunk) {
    const char* cursor = encoded.data() + offset;
    const char* end = cursor + std::min(chunk, encoded.size() - offset);
    while (cursor < end) {
      const char* before = cursor;
      const size_t written = decoder.decode(cursor, end, out.data(), out.size());
      EXPECT_LE(written, out.size());
      if (written == 0 && cursor == before) {
        ADD_FAILURE() << "no progress";
        return decoded;
      }
      decoded.append(out.data(), written);
    }
  }
  for (int calls = 0; decoder.holding() && calls < 4; ++calls) {
    decoded.append(out.data(), decoder.finish(out.data(), out.size()));
  }
  EXPECT_FALSE(decoder.holding());
  return decoded;
}

TEST(QuotedPrintableDecoder, DecodesTheSameWhereverThePiecesEnd) {
  for (const DecodeCase& c : CASES) {
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{65536}}) {
      for (size_t outSize : {size_t{1}, size_t{2}, size_t{3}, size_t{65536}}) {
        EXPECT_EQ(decodeInPieces(c.encoded, chunk, outSize), c.decoded)
            << c.label << ", chunk " << chunk << ", output " << outSize;
      }
    }
  }
}

TEST(QuotedPrintableDecoder, ResetForgetsAHeldEscape) {
  cf::QuotedPrintableDecoder decoder;
  const std::string first = "a=4";
  const char* cursor = first.data();
  char out[8];
  EXPECT_EQ(decoder.decode(cursor, first.data() + first.size(), out, sizeof(out)), 1u);
  EXPECT_TRUE(decoder.holding());
  decoder.reset();
  EXPECT_FALSE(decoder.holding());
  EXPECT_EQ(decoder.finish(out, sizeof(out)), 0u);
}

TEST(QuotedPrintableDecoder, KnowsTheEncodingNameInAnyCase) {
  const struct {
    const char* value;
    bool quotedPrintable;
  } cases[] = {
      {"quoted-printable", true}, {"Quoted-Printable", true}, {"QUOTED-PRINTABLE", true},
      {" quoted-printable \t", true}, {"quoted-printablex", false}, {"base64", false},
      {"7bit", false}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cf::QuotedPrintableDecoder::isQuotedPrintable(c.value), c.quotedPrintable) << c.value;
  }
}

const cf::FilterSettings SETTINGS(cf::FilterSettings::EXTRACT_METADATA);

// The same body sent as a single-part message and as a part of a multipart one
// (followed by a plain part that must stay as it is) gives the decoded text.
TEST(QuotedPrintableDecoder, BothMailFiltersDecodeQuotedPrintableBodies) {
  const std::string header = "From: a@example.com\r\nTo: c@example.com\r\nSubject: note\r\n";
  for (const DecodeCase& c : CASES) {
    const std::string single = header + "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + c.encoded;
    const std::string multipart = header + "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\n" +
                                  "Content-Disposition: attachment; filename=q.txt\r\n" +
                                  "Content-Transfer-Encoding: Quoted-Printable\r\n\r\n" + c.encoded +
                                  "\r\n--b1\r\nContent-Disposition: attachment; filename=p.txt\r\n\r\n" +
                                  "x=3D1\r\n--b1--\r\n";
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      for (size_t outSize : {size_t{5}, size_t{65536}}) {
        SCOPED_TRACE(std::string(c.label) + ", chunk " + std::to_string(chunk) + ", output " +
                     std::to_string(outSize));
        cf::EmailMessageFilter email(SETTINGS, "");
        const mail_test::MailRun fromEmail = mail_test::runMailFilter(email, single, chunk, outSize);
        EXPECT_EQ(fromEmail.items, (std::vector<MailItem>{{"", c.decoded, false}}));
        EXPECT_FALSE(fromEmail.run.stalled);

        cf::MultipartMessageFilter parts(SETTINGS);
        const mail_test::MailRun fromParts = mail_test::runMailFilter(parts, multipart, chunk, outSize);
        EXPECT_EQ(fromParts.items, (std::vector<MailItem>{{"q.txt", c.decoded, false}, {"p.txt", "x=3D1", false}}));
        EXPECT_EQ(fromParts.run.failures, 0);
        EXPECT_FALSE(fromParts.run.stalled);
      }
    }
  }
}

}  // namespace
