#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dlp/cap/RizEzeEmailTransferInfo.h"
#include "src/dlp/cap/network/RizezeJsonMail.h"
#include "support/ChildProcess.h"
#include "support/OracleDriverCases.h"

// Web mail sent as JSON: the envelope, subject, body and attachments read from
// the message and calendar forms, the body freed of chunked coding and UTF-16,
// and every shape of outside JSON answered without an exception.

namespace {

const char HEAD[] = "rizeze auth_req\r\nContent-Type: application/json\r\n\r\n";

std::string deeplyNested(const std::string& open, const std::string& close, size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += open;
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

struct ParsedMail {
  bool parsed;
  cf::RizEzeEmailTransferInfo email;
  qvp::JsonMail mail;
};

ParsedMail parse(const std::string& json) {
  ParsedMail mail;
  mail.mail.text = json;
  mail.parsed = qvp::parseJsonEmail(mail.mail, mail.email);
  return mail;
}

}  // namespace

TEST(RizezeJsonMail, ReadsTheMessageForm) {
  const ParsedMail mail = parse(R"({"Message": {
      "Subject": "Quarterly plan",
      "From": {"EmailAddress": {"Address": "ann@example.com", "Name": "Ann"}},
      "ToRecipients": [{"EmailAddress": {"Address": "bob@example.com"}},
                       {"EmailAddress": {"Address": "cy@example.com"}}],
      "CcRecipients": {"EmailAddress": {"Address": "dee@example.com"}},
      "BccRecipients": [],
      "ReplyTo": [{"EmailAddress": {"Address": "ann+reply@example.com"}}],
      "Body": {"ContentType": "HTML", "Content": "<p>See the plan</p>"},
      "Attachments": [{"Name": "plan.txt", "ContentBytes": "cGxhbg=="}]}})");
  ASSERT_TRUE(mail.parsed);
  EXPECT_EQ(mail.email.subject, "Quarterly plan");
  EXPECT_EQ(mail.email.from, "ann@example.com");
  EXPECT_EQ(mail.email.to, "bob@example.com;cy@example.com") << "joined, no trailing ';'";
  EXPECT_EQ(mail.email.cc, "dee@example.com");
  EXPECT_EQ(mail.email.bcc, "") << "an empty array appends nothing";
  EXPECT_EQ(mail.email.replyTo, "ann+reply@example.com");
  EXPECT_EQ(mail.email.body, "<p>See the plan</p>");
  ASSERT_TRUE(mail.mail.hasAttachmentList);
  EXPECT_EQ(mail.mail.attachmentEntries, 1u);
  ASSERT_EQ(mail.mail.attachments.size(), 1u);
  EXPECT_EQ(mail.mail.attachments[0].name, "plan.txt");
  EXPECT_EQ(mail.mail.attachments[0].contentBytes, "cGxhbg==");
}

TEST(RizezeJsonMail, ReadsTheCalendarFormWithoutAMessageObject) {
  const ParsedMail mail = parse(R"({"Subject": "Review", "Message": "not an object",
      "Attendees": [{"EmailAddress": {"Address": "bob@example.com"}}, {"Type": "Required"},
                    {"EmailAddress": {"Address": "cy@example.com"}}],
      "Body": {"Content": "Agenda"}, "Location": {"DisplayName": "Room 4"}})");
  ASSERT_TRUE(mail.parsed);
  EXPECT_EQ(mail.email.to, "bob@example.com;cy@example.com") << "items without an address are skipped";
  EXPECT_EQ(mail.email.subject, "Review");
  EXPECT_EQ(mail.email.body, "Agenda\nRoom 4");
  EXPECT_FALSE(mail.mail.hasAttachmentList);
}

// Addresses are appended to what the headers gave; subject and body replace it.
TEST(RizezeJsonMail, AppendsAddressesAndAssignsTexts) {
  ParsedMail mail;
  mail.email.to = "header@example.com";
  mail.email.subject = "from the header";
  mail.mail.text = R"({"Message": {"ToRecipients": {"EmailAddress": {"Address": "x@example.com"}}}})";
  mail.parsed = qvp::parseJsonEmail(mail.mail, mail.email);
  ASSERT_TRUE(mail.parsed);
  EXPECT_EQ(mail.email.to, "header@example.comx@example.com");
  EXPECT_EQ(mail.email.subject, "");
  EXPECT_FALSE(mail.mail.hasAttachmentList) << "no \"Attachments\" member";
}

// Every value of another type than the one looked for counts as absent: jsoncpp
// throws when a non-object is looked into or a non-string is read as one.
TEST(RizezeJsonMail, ValuesOfOtherTypesCountAsAbsent) {
  const char* const shapes[] = {
      R"({"Message": {"Subject": 5, "From": "ann@example.com", "ToRecipients": [1, "x", null, [], {"EmailAddress": 3}],
          "CcRecipients": {"EmailAddress": {"Address": 7}}, "Body": "text", "Attachments": 4}})",
      R"({"Message": {"Body": {"Content": {"a": 1}}, "ReplyTo": true, "BccRecipients": [{"EmailAddress": []}]}})",
      R"({"Attendees": 1, "Subject": [], "Body": [1], "Location": "Room"})",
      R"({"Attendees": [[{"EmailAddress": {"Address": "deep@example.com"}}]], "Location": {"DisplayName": 1}})",
  };
  for (const char* shape : shapes) {
    const ParsedMail mail = parse(shape);
    EXPECT_TRUE(mail.parsed) << shape;
    EXPECT_EQ(mail.email.from + mail.email.to + mail.email.cc + mail.email.bcc + mail.email.replyTo +
                  mail.email.subject,
              "")
        << shape;
    EXPECT_TRUE(mail.email.body.empty() || mail.email.body == "\n") << shape;
  }
  EXPECT_EQ(parse(R"({"Message": {"CcRecipients": {"EmailAddress": {"Address": 7}}}})").email.cc, "")
      << "an item whose address is no string appends an empty address";
}

TEST(RizezeJsonMail, TextThatIsNoJsonObjectFillsNothing) {
  const std::string texts[] = {"",
                               "not json",
                               "[1, 2]",
                               "\"Message\"",
                               "{\"Message\": {\"Subject\": \"cut",
                               deeplyNested("{\"a\":", "}", 5000),
                               "{\"Message\":" + deeplyNested("[", "]", 5000) + "}",
                               deeplyNested("[", "]", 257)};
  for (const std::string& text : texts) {
    const ParsedMail mail = parse(text);
    EXPECT_FALSE(mail.parsed) << text.substr(0, 40);
    EXPECT_EQ(mail.email.subject + mail.email.body + mail.email.to, "");
    EXPECT_FALSE(mail.mail.hasAttachmentList);
  }
}

// Each entry of the list counts; those that are objects with a name and
// Base64 bytes are decoded, one at a time.
TEST(RizezeJsonMail, DecodesOneAttachmentAtATime) {
  const ParsedMail mail = parse(R"({"Message": {"Attachments": [
      {"Name": "a.txt", "ContentBytes": "aGVs\r\nbG8=\r\n"},
      {"Name": "no-bytes.txt"},
      {"Name": 5, "ContentBytes": "aGVsbG8="},
      "text",
      {"Name": "b.bin", "ContentBytes": "AAEC/w=="},
      {"Name": "bad.txt", "ContentBytes": "aGVsbG8h!!!!"},
      {"Name": "empty.txt", "ContentBytes": ""}]}})");
  ASSERT_TRUE(mail.parsed);
  EXPECT_EQ(mail.mail.attachmentEntries, 7u);
  const std::pair<std::string, std::string> expected[] = {{"a.txt", "hello"},
                                                          {"b.bin", std::string("\x00\x01\x02\xff", 4)},
                                                          {"bad.txt", "hello!"},
                                                          {"empty.txt", ""}};
  ASSERT_EQ(mail.mail.attachments.size(), sizeof expected / sizeof expected[0]);
  for (size_t i = 0; i < mail.mail.attachments.size(); ++i) {
    std::string name = "stale";
    std::string bytes = "stale";
    qvp::decodeJsonAttachment(mail.mail.attachments[i], name, bytes);
    EXPECT_EQ(name, expected[i].first) << i;
    EXPECT_EQ(bytes, expected[i].second) << i;
  }
}

// The text is read as jsoncpp reads it: a key given twice counts with its last
// value (a whole second message replaces the first), comments and what follows
// the root are let pass, and a number may have more digits than any type holds.
TEST(RizezeJsonMail, ReadsTheTextAsJsoncppDoes) {
  const struct {
    const char* name;
    std::string json;
    std::string subject;
    std::string to;
    size_t attachments;
  } cases[] = {
      {"a subject given twice", R"({"Message": {"Subject": "first", "Subject": "last"}})", "last", "", 0},
      {"a subject given again as a number", R"({"Message": {"Subject": "first", "Subject": 5}})", "", "", 0},
      {"a message given twice",
       R"({"Message": {"Subject": "first", "Attachments": [{"Name": "a", "ContentBytes": "YQ=="}]},
           "Message": {"ToRecipients": [{"EmailAddress": {"Address": "b@example.com", "Address": "c@example.com"}}]}})",
       "", "c@example.com", 0},
      {"recipients given twice", R"({"Message": {"ToRecipients": [{"EmailAddress": {"Address": "a@example.com"}}],
           "ToRecipients": {"EmailAddress": {"Address": "b@example.com"}}}})", "", "b@example.com", 0},
      {"comments and what follows the root",
       "/* web mail */ {\"Message\": {// the subject\n\"Subject\": \"x\"}} trailing", "x", "", 0},
      {"a number of many digits", R"({"Message": {"Subject": "x", "Size": 1234567890123456789012345678901234567890,
           "Attachments": [{"Name": "a", "ContentBytes": "YQ=="}]}})", "x", "", 1},
      {"nested as deep as both readers go",
       "{\"Message\": {\"Subject\": \"x\", \"Extra\": " + deeplyNested("[", "]", 254) + "}}", "x", "", 0},
  };
  for (const auto& c : cases) {
    const ParsedMail mail = parse(c.json);
    ASSERT_TRUE(mail.parsed) << c.name;
    EXPECT_EQ(mail.email.subject, c.subject) << c.name;
    EXPECT_EQ(mail.email.to, c.to) << c.name;
    EXPECT_EQ(mail.mail.attachments.size(), c.attachments) << c.name;
  }
}

// A chat message is a string member of the root object, read where it stands.
TEST(RizezeJsonMail, ReadsAStringMemberOfTheRoot) {
  const struct {
    std::string json;
    bool found;
    std::string value;
  } cases[] = {
      {R"({"content": "hello \"you\" \u00e9"})", true, "hello \"you\" \xc3\xa9"},
      {R"({"content": ""})", true, ""},
      {R"({"content": 5})", false, ""},
      {R"({"content": "first", "content": {"text": "x"}})", false, ""},
      {R"({"other": {"content": "nested"}})", false, ""},
      {R"(["content", "x"])", false, ""},
      {"not json", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    std::string json = c.json;
    std::string_view value = "stale";
    EXPECT_EQ(qvp::jsonRootString(json, "content", value), c.found) << c.json;
    if (c.found) EXPECT_EQ(value, c.value) << c.json;
  }
}

TEST(RizezeJsonMail, BodyIsWhatFollowsTheHeaderBlock) {
  const struct {
    const char* name;
    std::string request;
    std::string contentType;
    std::string expected;
  } cases[] = {
      {"no blank line", "rizeze auth_req\r\n{\"Subject\": \"x\"}", "application/json", ""},
      {"plain body", std::string(HEAD) + "{\"Subject\": \"x\"}", "application/json", "{\"Subject\": \"x\"}"},
      {"pretty-printed body keeps its first line", std::string(HEAD) + "{\r\n  \"Subject\": \"x\"\r\n}",
       "application/json", "{\r\n  \"Subject\": \"x\"\r\n}"},
      {"chunked body", std::string(HEAD) + "5\r\n{\"a\":\r\n3\r\n 1}\r\n0\r\n\r\n", "application/json",
       "{\"a\": 1}"},
      {"UTF-16 body", std::string(HEAD) + utf16le("{\"Subject\": \"x\"}"), "application/json; charset=utf-16",
       "{\"Subject\": \"x\"}"},
      {"UTF-16 body of odd length", std::string(HEAD) + utf16le("{}") + "A", "application/json; charset=utf-16",
       "{}A"},
      {"UTF-16 named in another case is not converted", std::string(HEAD) + utf16le("{}"),
       "application/json; charset=UTF-16", utf16le("{}")},
      {"empty body", HEAD, "application/json; charset=utf-16", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qvp::getUTF8EmailContent(c.request, c.contentType), c.expected) << c.name;
}

// Mails written by Python's json and base64 (non-ASCII text escaped and raw, in
// UTF-8 and UTF-16), read back field by field.
TEST(RizezeJsonMail, AgreesWithPythonsJsonAndBase64) {
  const char script[] = R"PY(
import base64, json, sys
mail = {"Message": {"Subject": "Zahlung f\u00fcr M\u00e4rz \U0001F4B3",
  "From": {"EmailAddress": {"Address": "ann@example.com"}},
  "ToRecipients": [{"EmailAddress": {"Address": "b\u00f6b@example.com"}}],
  "Body": {"Content": "line one\nline \"two\"\t\\ end"},
  "Attachments": [{"Name": "r\u00e9sum\u00e9.bin", "ContentBytes": base64.b64encode(bytes(range(256))).decode()}]}}
for ensure_ascii in (True, False):
  for encoding in ("utf-8", "utf-16-le"):
    sys.stdout.buffer.write(json.dumps(mail, ensure_ascii=ensure_ascii).encode(encoding).hex().encode() + b" " +
                            encoding.encode() + b"\n")
fields = mail["Message"]
for text in (fields["Subject"], fields["ToRecipients"][0]["EmailAddress"]["Address"], fields["Body"]["Content"],
             fields["Attachments"][0]["Name"]):
  sys.stdout.buffer.write(b"field " + text.encode("utf-8").hex().encode() + b"\n")
)PY";
  const qvp_test::RunResult oracle = qvp_test::runToEnd(qvp_test::DEBIAN_PYTHON, {"-c", script}, 30000);
  ASSERT_EQ(oracle.exitCode, 0) << oracle.output;
  auto fromHex = [](const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  };
  std::vector<std::pair<std::string, std::string>> bodies;
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < oracle.output.size()) {
    size_t end = oracle.output.find('\n', start);
    if (end == std::string::npos) end = oracle.output.size();
    const std::string line = oracle.output.substr(start, end - start);
    start = end + 1;
    const size_t blank = line.find(' ');
    if (line.compare(0, 6, "field ") == 0) {
      fields.push_back(fromHex(line.substr(6)));
    } else if (blank != std::string::npos) {
      bodies.emplace_back(fromHex(line.substr(0, blank)), line.substr(blank + 1));
    }
  }
  ASSERT_EQ(bodies.size(), 4u);
  ASSERT_EQ(fields.size(), 4u);
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));

  for (const auto& body : bodies) {
    const std::string contentType =
        body.second == "utf-16-le" ? "application/json; charset=utf-16" : "application/json; charset=utf-8";
    const std::string json = qvp::getUTF8EmailContent(HEAD + body.first, contentType);
    const ParsedMail mail = parse(json);
    ASSERT_TRUE(mail.parsed) << body.second;
    EXPECT_EQ(mail.email.subject, fields[0]) << body.second;
    EXPECT_EQ(mail.email.to, fields[1]) << body.second;
    EXPECT_EQ(mail.email.body, fields[2]) << body.second;
    ASSERT_EQ(mail.mail.attachments.size(), 1u);
    std::string name;
    std::string bytes;
    qvp::decodeJsonAttachment(mail.mail.attachments[0], name, bytes);
    EXPECT_EQ(name, fields[3]) << body.second;
    EXPECT_EQ(bytes, allBytes) << body.second;
  }
}
