#include "src/util/ToolOutputReaders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

template <typename Reader>
void feed(Reader& reader, const std::vector<const char*>& pieces) {
  for (const char* piece : pieces) reader(piece);
}

TEST(FirstLineReader, KeepsTheTrimmedFirstLineAndCountsLines) {
  qvp::detail::FirstLineReader reader;
  feed(reader, {" \t S-1-5-21-1 \r\n", "second\n", "third"});
  EXPECT_EQ(reader.line, "S-1-5-21-1");
  EXPECT_EQ(reader.lines, 3u);

  qvp::detail::FirstLineReader empty;
  EXPECT_EQ(empty.line, "");
  EXPECT_EQ(empty.lines, 0u);
}

TEST(DsConfigAdShowParse, FindsTheDomainLine) {
  const struct {
    const char* name;
    std::vector<const char*> lines;
    const char* domain;
  } cases[] = {
      {"bound",
       {"Active Directory Forest          = corp.example.com\n",
        "Active Directory Domain          = emea.corp.example.com\n", "Computer Account = mac$\n"},
       "emea.corp.example.com"},
      {"indented with tabs", {"  \tActive Directory Domain\t=\tcorp.example.com \t\n"}, "corp.example.com"},
      {"first domain wins",
       {"Active Directory Domain = first.example.com\n", "Active Directory Domain = second.example.com\n"},
       "first.example.com"},
      {"empty value is no result",
       {"Active Directory Domain =   \n", "Active Directory Domain = later.example.com\n"},
       "later.example.com"},
      {"not bound", {"dsconfigad: This computer is not bound to Active Directory.\n"}, ""},
  };
  for (const auto& c : cases) {
    qvp::detail::DsConfigAdShowParse parser;
    feed(parser, c.lines);
    EXPECT_EQ(parser.result, c.domain) << c.name;
  }
}

}  // namespace
