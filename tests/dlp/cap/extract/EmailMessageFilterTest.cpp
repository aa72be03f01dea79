#include "src/dlp/cap/extract/EmailMessageFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FilterTestSupport.h"
#include "tests/dlp/cap/extract/mail_fixtures/MailFilterRun.h"

namespace {

using mail_test::MailItem;

const cf::FilterSettings SETTINGS(cf::FilterSettings::EXTRACT_METADATA);
const std::string HEADER = "From: a@example.com\r\nTo: c@example.com\r\nSubject: note\r\n";

TEST(EmailMessageFilter, HandsOnTheBodyWithoutTheHeaderBlock) {
  struct Case {
    const char* label;
    const char* name;
    std::string input;
    std::vector<MailItem> items;
  };
  const Case cases[] = {
      {"plain body", "", HEADER + "\r\nbody text\r\n", {{"", "body text\r\n", false}}},
      {"body with empty lines", "", HEADER + "\r\npara one\r\n\r\npara two\r\n\r\n",
       {{"", "para one\r\n\r\npara two\r\n\r\n", false}}},
      {"base64 body with a name", "a.pdf",
       HEADER + "Content-Transfer-Encoding: base64\r\nContent-Disposition: inline; filename=a.pdf\r\n\r\nQUJD\r\n",
       {{"a.pdf", "QUJD\r\n", true}}},
      {"BASE64 in capitals", "", HEADER + "Content-Transfer-Encoding: BASE64\r\n\r\nQUJD\r\n",
       {{"", "QUJD\r\n", false}}},
      {"empty body", "", HEADER + "\r\n", {{"", "", false}}},
      {"LF line ends", "", "From: a@example.com\nTo: c@example.com\nSubject: note\n\nbody\n\ntext\n",
       {{"", "body\n\ntext\n", false}}},
      {"LF line ends, base64", "", "From: a@example.com\nContent-Transfer-Encoding: base64\n\nQUJD\n",
       {{"", "QUJD\n", true}}},
  };
  for (const auto& c : cases) {
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      for (size_t outSize : {size_t{5}, size_t{65536}}) {
        SCOPED_TRACE(std::string(c.label) + ", chunk " + std::to_string(chunk) + ", output " +
                     std::to_string(outSize));
        cf::EmailMessageFilter filter(SETTINGS, c.name);
        const mail_test::MailRun result = mail_test::runMailFilter(filter, c.input, chunk, outSize);
        EXPECT_EQ(result.items, c.items);
        EXPECT_EQ(result.run.failures, 0);
        EXPECT_FALSE(result.run.stalled);
        EXPECT_EQ(filter.itemName(), c.name);
      }
    }
  }
}

TEST(EmailMessageFilter, PassesOnContentWithoutAHeaderBlock) {
  const std::string noEmptyLine = HEADER + "X-Last: field\r\n";
  const std::string longHeader = HEADER + "X-Long: " + std::string(33000, 'l') + "\r\n\r\nbody\r\n";
  for (const std::string& input : {noEmptyLine, longHeader}) {
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      SCOPED_TRACE("input of " + std::to_string(input.size()) + ", chunk " + std::to_string(chunk));
      cf::EmailMessageFilter filter(SETTINGS, "");
      const mail_test::MailRun result = mail_test::runMailFilter(filter, input, chunk, 4096);
      EXPECT_TRUE(result.items.empty());
      EXPECT_EQ(result.run.output, input);
      EXPECT_EQ(result.run.failures, 0);
    }
  }
}

TEST(EmailMessageFilter, NamesEveryCallAndFinishesWithNothing) {
  cf::EmailMessageFilter filter(SETTINGS, "file.txt");
  const std::string input = HEADER + "\r\nbody";
  const char* cursor = input.data();
  cf::FilterChainState state;
  char out[64];
  filter.setItemName("other");
  EXPECT_EQ(filter.update(cursor, input.data() + input.size(), out, sizeof(out), state), 4);
  EXPECT_TRUE(state.newItem());
  EXPECT_EQ(filter.itemName(), "file.txt");
  EXPECT_EQ(std::string(out, 4), "body");
  EXPECT_EQ(filter.finalUpdate(out, sizeof(out), state), 0);
}

}  // namespace
