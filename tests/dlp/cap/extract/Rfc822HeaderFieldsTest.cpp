#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/extract/Rfc822HeaderFields.h"

namespace {

using Field = std::pair<std::string, std::string>;
using Fields = std::vector<Field>;

// The whole of `block`, held in an exact-size buffer so that a read past either
// end is a read outside the allocation.
struct Block {
  explicit Block(const std::string& text) : bytes(text.begin(), text.end()) {}
  cf::rfc822::StringRange range() const { return {bytes.data(), bytes.data() + bytes.size()}; }
  std::vector<char> bytes;
};

std::string fieldOf(const std::string& block, const char* name) {
  const Block held(block);
  return cf::rfc822::getMessageHeaderField(held.range(), name);
}

struct Recorder {
  Fields fields;
  size_t stopAfter = 0;  // 0: never stop
};

bool record(const std::string& name, const std::string& value, void* user) {
  auto* recorder = static_cast<Recorder*>(user);
  recorder->fields.emplace_back(name, value);
  return recorder->stopAfter == 0 || recorder->fields.size() < recorder->stopAfter;
}

Fields fieldsOf(const std::string& block, size_t stopAfter = 0) {
  const Block held(block);
  Recorder recorder;
  recorder.stopAfter = stopAfter;
  cf::rfc822::forEachMessageHeaderField(held.range(), record, &recorder);
  return recorder.fields;
}

// One lookup by name and the value it must give.
struct FieldCase {
  std::string block;
  const char* name;
  std::string expected;
  const char* message;
};

template <size_t N>
void expectFields(const FieldCase (&cases)[N]) {
  for (const FieldCase& c : cases) EXPECT_EQ(fieldOf(c.block, c.name), c.expected) << c.message;
}

TEST(Rfc822HeaderFields, GetFieldMatchesNamesAndSkipsSeparators) {
  const FieldCase cases[] = {
      {"Subject: hi\r\n\r\n", "Subject", "hi", "one field closed by the empty line"},
      {"content-type: text/plain\r\n\r\n", "Content-Type", "text/plain", "case of the name is ignored"},
      {"Content-Typed: a\r\nContent-Type: b\r\n\r\n", "Content-Type", "b", "a longer field name does not match"},
      {"Subject:hello\r\n\r\n", "Subject", "hello", "no white space after the colon"},
      {"Subject:hello\r\n\r\n", "Subject:", "", "a name with colon needs white space after the colon"},
      {"Subject: hello\r\n\r\n", "Subject:", "hello", "a name with colon and white space after it"},
      {"Subject :: \t hello  \r\n\r\n", "Subject", "hello  ", "blanks and colons skipped, trailing blanks kept"},
      {"Subject hello\r\n\r\n", "Subject", "hello", "white space alone ends the name"},
      {"Subject\r\nSubject: x\r\n\r\n", "Subject", "x", "a line equal to the name does not match"},
      {"Subject:\r\n\r\n", "Subject", "", "an empty value"},
      {"From: a\r\nTo: b\r\n\r\n", "Subject", "", "no field of that name"},
      {"Subject: one\r\nSubject: two\r\n\r\n", "Subject", "one", "the first of two fields"},
      {"From: a\r\n\r\nSubject: late\r\n\r\n", "Subject", "", "nothing after the empty line"},
      {"\r\nSubject: x\r\n\r\n", "Subject", "", "an empty first line ends the block"},
      {"Subject: a\xC3\xA9\r\n\r\n", "subject", "a\xC3\xA9", "bytes above 0x7F pass unchanged"},
      {std::string("Subject: a\0b\r\n\r\n", 15), "Subject", std::string("a\0b", 3), "a NUL in the value"},
  };
  expectFields(cases);
}

TEST(Rfc822HeaderFields, GetFieldAppendsContinuationLinesWhole) {
  const FieldCase cases[] = {
      {"Content-Type: multipart/mixed;\r\n\tboundary=x\r\n\r\n", "Content-Type", "multipart/mixed;\tboundary=x",
       "tab continuation kept with its tab"},
      {"Subject: a\r\n  b\r\n c\r\nTo: d\r\n\r\n", "Subject", "a  b c", "several continuation lines"},
      {"Subject: a\r\nTo: d\r\n b\r\n\r\n", "Subject", "a", "a continuation of a later field is not taken"},
      {"Subject: a\r\n b\r\n\r\n c\r\n\r\n", "Subject", "a b", "the empty line ends the continuation"},
      {"Subject: a\r\n\vb\r\n\fc\r\n\rd\r\n\r\n", "Subject", "a\vb\fc\rd", "VT, FF and CR continue a field"},
      {"Subject: a\r\n b\r\n", "Subject", "a", "a continuation closed by the last two bytes is not read"},
  };
  expectFields(cases);
}

TEST(Rfc822HeaderFields, OnlyLinesFollowedByMoreBytesCount) {
  const struct {
    std::string block;
    std::string expected;
    Fields expectedFields;
    const char* message;
  } cases[] = {
      {"Subject: hi\r\n", "", {}, "the only line is closed by the last two bytes"},
      {"Subject: hi\r\nX", "hi", {{"Subject", "hi"}}, "one more byte after the CR LF"},
      {"Subject: hi", "", {}, "no CR LF at all"},
      {"Subject: hi\n", "", {}, "the only line is closed by the last byte"},
      {"Subject: hi\nX", "hi", {{"Subject", "hi"}}, "one more byte after the LF"},
      {"Subject: hi\nTo: b\n\n", "hi", {{"Subject", "hi"}, {"To", "b"}}, "LF line ends"},
      {"Subject: hi\nTo: b\r\n\r\n", "hi", {{"Subject", "hi"}, {"To", "b"}}, "LF and CR LF line ends mixed"},
      {"Subject: hi\r\nTo: b\n\r\n", "hi", {{"Subject", "hi"}, {"To", "b"}}, "an empty line ended by CR LF after LF"},
      {"Subject: a\n b\n\n", "a b", {{"Subject", "ab"}}, "a continuation line after a LF"},
      {"\nSubject: x\n\n", "", {}, "an empty first line ended by LF ends the block"},
      {"Subject: a\r\r\n\r\n", "a\r", {{"Subject", "a\r"}}, "only the CR right before the LF ends the line"},
      {"Subject: a\rb\r\n\r\n", "a\rb", {{"Subject", "a\rb"}}, "a lone CR is a byte of the line"},
      {"", "", {}, "empty range"},
      {"\r\n", "", {}, "a lone CR LF"},
      {"Subject: hi\r", "", {}, "a CR at the end without its LF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fieldOf(c.block, "Subject"), c.expected) << c.message;
    EXPECT_EQ(fieldsOf(c.block), c.expectedFields) << c.message;
  }
}

TEST(Rfc822HeaderFields, ForEachDeliversEveryFieldInOrder) {
  const struct {
    std::string block;
    Fields expected;
    const char* message;
  } cases[] = {
      {"Subject: one\r\nTo: b\r\nSubject: two\r\n\r\n",
       {{"Subject", "one"}, {"To", "b"}, {"Subject", "two"}},
       "a field that occurs twice is delivered twice"},
      {"Content-Type: multipart/mixed;\r\n\tboundary=x\r\n\r\n",
       {{"Content-Type", "multipart/mixed;boundary=x"}},
       "continuation appended without its leading white space"},
      {"Name : v\r\n\r\n", {{"Name ", "v"}}, "white space before the colon stays in the name"},
      {"content-TYPE:   text/plain  \r\n\r\n", {{"content-TYPE", "text/plain  "}}, "case and trailing blanks kept"},
      {"Host: a:80\r\n\r\n", {{"Host", "a:80"}}, "only the first colon separates"},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", {{"Host", "a"}}, "a line without a colon is skipped"},
      {"From: a\r\nno colon\r\n b\r\nTo: c\r\n\r\n",
       {{"From", "a"}, {"To", "c"}},
       "a line without a colon leaves nothing pending for its continuation"},
      {" lead\r\nTo: c\r\n\r\n", {{"To", "c"}}, "a continuation with nothing pending is dropped"},
      {": v\r\nTo: c\r\n\r\n", {{"To", "c"}}, "an empty name is not delivered"},
      {"From: a\r\n\r\nTo: late\r\n\r\n", {{"From", "a"}}, "nothing after the empty line"},
      {"From: a\r\nTo: b\r\n", {{"From", "a"}}, "the last line closed by the range end is not read"},
      {"From:\r\n\r\n", {{"From", ""}}, "an empty value is delivered"},
      {"From: a\r\n \r\n\r\n", {{"From", "a"}}, "a blank continuation adds nothing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fieldsOf(c.block), c.expected) << c.message;
  }
}

TEST(Rfc822HeaderFields, CallbackStopsTheWalk) {
  const struct {
    std::string block;
    size_t stopAfter;
    Fields expected;
    const char* message;
  } cases[] = {
      {"From: a\r\nTo: b\r\n\r\n", 1, {{"From", "a"}}, "no call for the pending last field"},
      {"From: a\r\nTo: b\r\nCc: c\r\nBcc: d\r\n\r\n", 2, {{"From", "a"}, {"To", "b"}}, "stops after the second"},
      {"From: a\r\nTo: b\r\n\r\n", 2, {{"From", "a"}, {"To", "b"}}, "false on the last field changes nothing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fieldsOf(c.block, c.stopAfter), c.expected) << c.message;
  }
}

TEST(Rfc822HeaderFields, ToleratesMissingArguments) {
  const Block held("Subject: hi\r\n\r\n");
  EXPECT_EQ(cf::rfc822::getMessageHeaderField(held.range(), nullptr), "");
  EXPECT_EQ(cf::rfc822::getMessageHeaderField(held.range(), ""), "");
  EXPECT_EQ(fieldOf(" x\r\n\r\n", ""), "") << "an empty name matches no line";
  const cf::rfc822::StringRange empty{nullptr, nullptr};
  EXPECT_EQ(cf::rfc822::getMessageHeaderField(empty, "Subject"), "");
  const cf::rfc822::StringRange reversed{held.range().end, held.range().begin};
  EXPECT_EQ(cf::rfc822::getMessageHeaderField(reversed, "Subject"), "");
  Recorder recorder;
  cf::rfc822::forEachMessageHeaderField(reversed, record, &recorder);
  cf::rfc822::forEachMessageHeaderField(empty, record, &recorder);
  EXPECT_TRUE(recorder.fields.empty());
  cf::rfc822::forEachMessageHeaderField(held.range(), nullptr, nullptr);
}

}  // namespace
