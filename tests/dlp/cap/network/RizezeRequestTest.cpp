#include "src/dlp/cap/network/RizezeRequest.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "src/dlp/cap/network/PartsMd5ScanProvider.h"
#include "src/dlp/cap/network/SpooledRequest.h"
#include "src/dlp/cap/extract/FilterChain.h"
#include "src/util/BrowserAppNames.h"
#include "support/ChildProcess.h"
#include "support/FilterTestSupport.h"
#include "support/OracleDriverCases.h"
#include "tests/dlp/cap/network/RizezeRequestSupport.h"

// The proxy's requests read into their transfer description: header fields, the
// transfer information, the content and its hash, with the discovery cache
// naming known content.

namespace {

using qvp::RizEzeTransferInfo;
using rizeze_test::md5Of;
using rizeze_test::proxyRequest;

// ---- Header fields

enum class Field { CONTENT_TYPE, FILE_NAME, USER_AGENT, TO, FROM, SUBJECT, CC, ENCODING, DISPOSITION, NONE };

std::string fieldOf(const RizEzeTransferInfo& info, Field field) {
  switch (field) {
    case Field::CONTENT_TYPE:
      return info.contentType;
    case Field::FILE_NAME:
      return info.fileName;
    case Field::USER_AGENT:
      return info.userAgent;
    case Field::TO:
      return info.email.to;
    case Field::FROM:
      return info.email.from;
    case Field::SUBJECT:
      return info.email.subject;
    case Field::CC:
      return info.email.cc;
    case Field::ENCODING:
      return info.contentTransferEncoding;
    case Field::DISPOSITION:
      return info.contentDisposition;
    case Field::NONE:
      break;
  }
  return std::string();
}

struct HeaderCase {
  const char* name;
  std::vector<std::string> headers;
  Field field;
  const char* value;
  uint16_t flags;  // besides PARSED
};

class HeaderRules : public rizeze_test::KnownContentTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderRules, SetTheFieldAndFlagsOfTheRequest) {
  const HeaderCase& row = GetParam();
  const std::string request = proxyRequest(row.headers, "a body");
  const RizEzeTransferInfo info(request);
  if (row.field != Field::NONE) {
    EXPECT_EQ(fieldOf(info, row.field), row.value);
  }
  EXPECT_EQ(info.flags, RizEzeTransferInfo::PARSED | row.flags);
}

const uint16_t MULTIPART = RizEzeTransferInfo::MULTIPART;
const uint16_t FORM = RizEzeTransferInfo::FORM_URL_ENCODED;
const uint16_t MAIL = RizEzeTransferInfo::MAIL;

INSTANTIATE_TEST_SUITE_P(
    EveryRule, HeaderRules,
    ::testing::Values(
        HeaderCase{"ContentType", {"Content-Type: text/plain; charset=utf-8"}, Field::CONTENT_TYPE,
                   "text/plain; charset=utf-8", 0},
        HeaderCase{"ContentTypeAnyCase", {"content-TYPE: text/plain"}, Field::CONTENT_TYPE, "text/plain", 0},
        HeaderCase{"MultipartBoundary", {"Content-Type: multipart/form-data; boundary=x"}, Field::CONTENT_TYPE,
                   "multipart/form-data; boundary=x", MULTIPART},
        HeaderCase{"MultipartAlternative", {"Content-Type: multipart/alternative"}, Field::NONE, "", MULTIPART},
        HeaderCase{"MultipartMixed", {"Content-Type: multipart/mixed"}, Field::NONE, "", MULTIPART},
        HeaderCase{"MultipartWithoutAnyOfTheWords", {"Content-Type: multipart/related"}, Field::NONE, "", 0},
        HeaderCase{"MultipartPrefixHasCase", {"Content-Type: Multipart/mixed; boundary=x"}, Field::NONE, "", 0},
        HeaderCase{"FormUrlEncoded", {"Content-Type: application/x-www-form-urlencoded; charset=UTF-8"},
                   Field::NONE, "", FORM},
        HeaderCase{"LastContentTypeDecides",
                   {"Content-Type: multipart/mixed; boundary=b", "Content-Type: application/x-www-form-urlencoded"},
                   Field::CONTENT_TYPE, "application/x-www-form-urlencoded", FORM},
        HeaderCase{"LaterContentTypeClearsFlags",
                   {"Content-Type: application/x-www-form-urlencoded", "Content-Type: text/plain"},
                   Field::CONTENT_TYPE, "text/plain", 0},
        HeaderCase{"UploadFileName", {"X-Goog-Upload-File-Name: a.txt"}, Field::FILE_NAME, "Web Upload [a.txt]", 0},
        HeaderCase{"UploadFileNamesAppend", {"X-Goog-Upload-File-Name: a.txt", "X-Goog-Upload-File-Name: b c"},
                   Field::FILE_NAME, "Web Upload [a.txt] [b c]", 0},
        HeaderCase{"UploadFileNameHasCase", {"x-goog-upload-file-name: a.txt"}, Field::FILE_NAME, "Web Upload", 0},
        HeaderCase{"UploadOffset", {"X-Goog-Upload-Offset: 0"}, Field::NONE, "", RizEzeTransferInfo::UPLOAD_OFFSET},
        HeaderCase{"UploadOffsetHasCase", {"x-goog-upload-offset: 0"}, Field::NONE, "", 0},
        HeaderCase{"UserAgentAnyCase", {"user-agent: Thunderbird/115"}, Field::USER_AGENT, "Thunderbird/115", 0},
        HeaderCase{"To", {"To: a@example.com, b@example.com"}, Field::TO, "a@example.com, b@example.com", MAIL},
        HeaderCase{"ToHasCase", {"to: a@example.com"}, Field::TO, "", 0},
        HeaderCase{"From", {"From: s@example.com"}, Field::FROM, "s@example.com", MAIL},
        HeaderCase{"FromHasCase", {"FROM: s@example.com"}, Field::FROM, "", 0},
        HeaderCase{"Subject", {"Subject: Figures"}, Field::SUBJECT, "Figures", MAIL},
        HeaderCase{"SubjectHasCase", {"subject: Figures"}, Field::SUBJECT, "", 0},
        HeaderCase{"LaterSubjectWins", {"Subject: one", "Subject: two"}, Field::SUBJECT, "two", MAIL},
        HeaderCase{"CcAnyCase", {"cc: c@example.com"}, Field::CC, "c@example.com", MAIL},
        HeaderCase{"TransferEncoding", {"Content-Transfer-Encoding: base64"}, Field::ENCODING, "base64", 0},
        HeaderCase{"TransferEncodingHasCase", {"content-transfer-encoding: base64"}, Field::ENCODING, "", 0},
        HeaderCase{"Disposition", {"Content-Disposition: inline"}, Field::DISPOSITION, "inline", 0},
        HeaderCase{"DispositionHasCase", {"content-disposition: inline"}, Field::DISPOSITION, "", 0},
        HeaderCase{"SkypeClient", {"clientinfo: os=Mac; clientName=skype; ver=8"}, Field::NONE, "",
                   RizEzeTransferInfo::SKYPE_CLIENT},
        HeaderCase{"OtherClient", {"ClientInfo: clientName=teams"}, Field::NONE, "", 0},
        HeaderCase{"FoldedSubject", {"Subject: first", "  second"}, Field::SUBJECT, "firstsecond", MAIL}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// ---- Transfer information

struct TransferInfoCase {
  const char* name;
  const char* json;
  const char* destination;
  const char* uri;
  const char* process;
  uint16_t flags;  // besides PARSED
  bool isObject;
};

class TransferInfoKeys : public rizeze_test::KnownContentTest,
                         public ::testing::WithParamInterface<TransferInfoCase> {};

TEST_P(TransferInfoKeys, GiveDestinationMethodUriAndProcess) {
  const TransferInfoCase& row = GetParam();
  const std::string request = proxyRequest({std::string("X-QVP-TransferInfo: ") + row.json}, "body");
  const RizEzeTransferInfo info(request);
  EXPECT_EQ(info.destination, row.destination);
  EXPECT_EQ(info.uri, row.uri);
  EXPECT_EQ(info.processName, row.process);
  EXPECT_EQ(info.flags, RizEzeTransferInfo::PARSED | row.flags);
  EXPECT_EQ(info.transferInfo.isObject(), row.isObject);
  if (!row.isObject) {
    EXPECT_TRUE(info.transferInfo.isNull());
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryKey, TransferInfoKeys,
    ::testing::Values(
        TransferInfoCase{"HostFirst", R"({"http_host":"h.example","sni":"s.example"})", "h.example", "", "WebProcess",
                         0, true},
        TransferInfoCase{"EmptyHostGivesSni", R"({"http_host":"","sni":"s.example"})", "s.example", "", "WebProcess",
                         0, true},
        TransferInfoCase{"DestinationHost", R"({"dsthost_str":"d.example","ssl_names":"n.example"})", "d.example", "",
                         "WebProcess", 0, true},
        TransferInfoCase{"SslNamesLast", R"({"http_host":1,"ssl_names":"n.example"})", "n.example", "", "WebProcess",
                         0, true},
        TransferInfoCase{"NoDestination", R"({"http_uri":"/u"})", "", "/u", "WebProcess", 0, true},
        TransferInfoCase{"Post", R"({"http_method":"POST"})", "", "", "WebProcess", RizEzeTransferInfo::POST, true},
        TransferInfoCase{"Put", R"({"http_method":"PUT"})", "", "", "WebProcess", RizEzeTransferInfo::PUT, true},
        TransferInfoCase{"MethodHasCase", R"({"http_method":"post"})", "", "", "WebProcess", 0, true},
        TransferInfoCase{"UriNotText", R"({"http_uri":["/u"]})", "", "", "WebProcess", 0, true},
        TransferInfoCase{"MacPath", R"({"lproc":{"exec_path":"/Applications/Slack.app/Contents/MacOS/Slack"}})", "",
                         "", "Slack", 0, true},
        TransferInfoCase{"WindowsPath", R"({"lproc":{"exec_path":"C:\\Tools\\up.exe"}})", "", "", "up.exe", 0,
                         true},
        TransferInfoCase{"BareName", R"({"lproc":{"exec_path":"curl"}})", "", "", "curl", 0, true},
        TransferInfoCase{"ExecPathNotText", R"({"lproc":{"exec_path":5}})", "", "", "", 0, true},
        TransferInfoCase{"ProcessNotObject", R"({"lproc":"/bin/curl"})", "", "", "WebProcess", 0, true},
        TransferInfoCase{"NotJson", R"({"http_host":"h.example")", "", "", "WebProcess", 0, false},
        TransferInfoCase{"NotAnObject", R"(["http_host","h.example"])", "", "", "WebProcess", 0, false},
        TransferInfoCase{"NullObject", "null", "", "", "WebProcess", 0, false}),
    [](const ::testing::TestParamInfo<TransferInfoCase>& info) { return std::string(info.param.name); });

class TransferInformation : public rizeze_test::KnownContentTest {};

TEST_F(TransferInformation, NestedFiveThousandDeepIsAFailedParseAndTheRequestIsStillRead) {
  for (const std::string& open : {std::string("["), std::string("{\"a\":")}) {
    std::string nested;
    for (int i = 0; i < 5000; ++i) nested += open;
    const std::string json = R"({"http_host":"h.example","deep":)" + nested;
    const std::string request =
        proxyRequest({"Content-Type: text/plain", "X-QVP-TransferInfo: " + json, "Subject: still read"}, "body");
    const RizEzeTransferInfo info(request);
    EXPECT_TRUE(info.transferInfo.isNull());
    EXPECT_EQ(info.destination, "");
    EXPECT_EQ(info.email.subject, "still read");
    EXPECT_EQ(info.contentType, "text/plain");
  }
}

TEST_F(TransferInformation, ALaterUnreadableHeaderDropsTheEarlierOne) {
  const std::string request =
      proxyRequest({R"(X-QVP-TransferInfo: {"http_host":"h.example"})", "X-QVP-TransferInfo: {"}, "body");
  const RizEzeTransferInfo info(request);
  EXPECT_TRUE(info.transferInfo.isNull());
  EXPECT_EQ(info.destination, "");
}

// ---- Content and hash

class RequestContent : public rizeze_test::KnownContentTest {};

TEST_F(RequestContent, IsTheBodyWithItsMd5) {
  const std::string body = std::string("line one\r\n\r\nafter an empty line\0end", 36);
  const std::string request = proxyRequest({"Content-Type: application/octet-stream"}, body);
  const RizEzeTransferInfo info(request);
  EXPECT_EQ(info.request, &request);
  EXPECT_EQ(std::string(info.content, info.contentLength), body);
  EXPECT_EQ(info.content, request.data() + request.size() - body.size());
  EXPECT_EQ(info.contentMd5, md5Of(body));
  EXPECT_EQ(info.fileName, "Web Upload");
  EXPECT_FALSE(info.hasFlag(RizEzeTransferInfo::KNOWN_CONTENT));
}

TEST_F(RequestContent, WithoutAnEmptyLineHasNoHeadersAndIsTheWholeRequest) {
  const std::string request = std::string(rizeze_test::KIND_LINE) + "Content-Type: text/plain\r\nSubject: x\r\nbody";
  const RizEzeTransferInfo info(request);
  EXPECT_EQ(info.contentType, "");
  EXPECT_EQ(info.email.subject, "");
  EXPECT_EQ(info.flags, RizEzeTransferInfo::PARSED);
  EXPECT_EQ(info.content, request.data());
  EXPECT_EQ(info.contentLength, request.size());
  EXPECT_EQ(info.contentMd5, md5Of(request));
}

TEST_F(RequestContent, KnownToTheDiscoveryCacheTakesTheCachedName) {
  const std::string body = "the quarterly figures";
  remember(md5Of(body), "/Users/ann/Documents/figures.txt");
  const std::string request = proxyRequest({"Content-Type: text/plain"}, body);
  const RizEzeTransferInfo info(request);
  EXPECT_EQ(info.fileName, "/Users/ann/Documents/figures.txt");
  EXPECT_EQ(info.contentMd5, md5Of(body));
  EXPECT_TRUE(info.hasFlag(RizEzeTransferInfo::KNOWN_CONTENT));
}

TEST_F(RequestContent, AnInlineBase64FileKeepsTheWholeRequestWithoutHash) {
  const std::string request = proxyRequest(
      {"Content-Transfer-Encoding: base64", "Content-Disposition: inline; filename=\"a.pdf\"", "User-Agent: Chrome/1",
       R"(X-QVP-TransferInfo: {"lproc":{"exec_path":"/x/JavaApplicationStub"}})"},
      "QUJD\r\n");
  remember(md5Of("QUJD\r\n"), "/Users/ann/a.pdf");
  const RizEzeTransferInfo info(request);
  EXPECT_EQ(info.content, request.data());
  EXPECT_EQ(info.contentLength, request.size());
  EXPECT_EQ(info.contentMd5, "");
  EXPECT_EQ(info.fileName, "Web Upload");
  // The forwarding program keeps its name.
  EXPECT_EQ(info.processName, "JavaApplicationStub");
}

TEST_F(RequestContent, OtherBase64BodiesAreTheBody) {
  for (const char* disposition : {"attachment; filename=\"a.pdf\"", "inline", "Inline; filename=a"}) {
    const std::string request = proxyRequest(
        {"Content-Transfer-Encoding: base64", std::string("Content-Disposition: ") + disposition}, "QUJD");
    const RizEzeTransferInfo info(request);
    EXPECT_EQ(std::string(info.content, info.contentLength), "QUJD") << disposition;
    EXPECT_EQ(info.contentMd5, md5Of("QUJD")) << disposition;
  }
}

TEST_F(RequestContent, AWebProxyProgramIsNamedByTheUserAgent) {
  const std::string agent = "Mozilla/5.0 (Macintosh) AppleWebKit/537.36 Chrome/120.0 Safari/537.36";
  const std::string application = qvp::getAppIdFromUserAgentString(agent, "");
  ASSERT_FALSE(application.empty());
  for (const char* program : {"JavaApplicationStub", "mono-sgen32", "SophosWebIntelligence"}) {
    const std::string request = proxyRequest(
        {"User-Agent: " + agent,
         std::string(R"(X-QVP-TransferInfo: {"lproc":{"exec_path":"/Applications/)") + program + "\"}}"},
        "body");
    EXPECT_EQ(RizEzeTransferInfo(request).processName, application) << program;
  }
  const std::string unknownAgent = proxyRequest(
      {"User-Agent: curl/8.0", R"(X-QVP-TransferInfo: {"lproc":{"exec_path":"/x/JavaApplicationStub"}})"}, "body");
  EXPECT_EQ(RizEzeTransferInfo(unknownAgent).processName, "JavaApplicationStub");
  const std::string otherProgram = proxyRequest(
      {"User-Agent: " + agent, R"(X-QVP-TransferInfo: {"lproc":{"exec_path":"/x/Slack"}})"}, "body");
  EXPECT_EQ(RizEzeTransferInfo(otherProgram).processName, "Slack");
}

// ---- Multipart bodies: the hash of a part

std::string multipartRequest(const std::vector<std::string>& parts) {
  return proxyRequest({"Content-Type: multipart/form-data; boundary=b0undary"},
                      rizeze_test::formBody(parts, "b0undary"));
}

TEST_F(RequestContent, OfAMultipartBodyIsTheWholeRequestWithTheLargestPartsHash) {
  const std::vector<std::string> parts = {std::string(10, 'a'), std::string(50, 'b'), std::string(20, 'c')};
  const std::string request = multipartRequest(parts);
  const RizEzeTransferInfo info(request);
  EXPECT_EQ(info.content, request.data());
  EXPECT_EQ(info.contentLength, request.size());
  EXPECT_EQ(info.contentMd5, md5Of(parts[1]));
  EXPECT_EQ(info.fileName, "Web Upload");
  EXPECT_EQ(info.flags, RizEzeTransferInfo::PARSED | RizEzeTransferInfo::MULTIPART);
}

TEST_F(RequestContent, AKnownPartNamesTheUploadAndEndsTheSearch) {
  const std::vector<std::string> parts = {std::string(10, 'a'), std::string(50, 'b'), std::string(20, 'c')};
  remember(md5Of(parts[1]), "/Users/ann/part2.txt");
  // Not looked up once the larger part is known.
  remember(md5Of(parts[2]), "/Users/ann/part3.txt");
  const std::string request = multipartRequest(parts);
  const RizEzeTransferInfo info(request);
  EXPECT_EQ(info.fileName, "/Users/ann/part2.txt");
  EXPECT_EQ(info.contentMd5, md5Of(parts[1]));
  EXPECT_TRUE(info.hasFlag(RizEzeTransferInfo::KNOWN_CONTENT));
}

TEST_F(RequestContent, ALargerPartAfterAKnownOneIsStillChosen) {
  const std::vector<std::string> parts = {std::string(10, 'a'), std::string(50, 'b'), std::string(20, 'c')};
  remember(md5Of(parts[0]), "/Users/ann/part1.txt");
  const std::string request = multipartRequest(parts);
  const RizEzeTransferInfo info(request);
  EXPECT_EQ(info.fileName, "/Users/ann/part1.txt");
  EXPECT_EQ(info.contentMd5, md5Of(parts[1]));
  EXPECT_TRUE(info.hasFlag(RizEzeTransferInfo::KNOWN_CONTENT));
}

TEST_F(RequestContent, ASmallerPartIsLookedUpWhileTheSearchGoesOn) {
  const std::vector<std::string> parts = {std::string(10, 'a'), std::string(50, 'b'), std::string(20, 'c')};
  remember(md5Of(parts[2]), "/Users/ann/part3.txt");
  const std::string request = multipartRequest(parts);
  const RizEzeTransferInfo info(request);
  EXPECT_EQ(info.fileName, "/Users/ann/part3.txt");
  EXPECT_EQ(info.contentMd5, md5Of(parts[2]));
}

TEST_F(RequestContent, OfEqualPartsIsTheLaterOnesHash) {
  const std::vector<std::string> parts = {std::string(30, 'a'), std::string(30, 'b')};
  const std::string request = multipartRequest(parts);
  EXPECT_EQ(RizEzeTransferInfo(request).contentMd5, md5Of(parts[1]));
}

TEST_F(RequestContent, ManySmallPartsAreFormFields) {
  std::vector<std::string> parts(21, std::string(100, 'f'));
  std::string request = multipartRequest(parts);
  EXPECT_TRUE(RizEzeTransferInfo(request).hasFlag(RizEzeTransferInfo::MANY_SMALL_PARTS));
  parts[7] = std::string(400, 'g');
  request = multipartRequest(parts);
  EXPECT_FALSE(RizEzeTransferInfo(request).hasFlag(RizEzeTransferInfo::MANY_SMALL_PARTS));
  parts = std::vector<std::string>(20, std::string(100, 'f'));
  request = multipartRequest(parts);
  EXPECT_FALSE(RizEzeTransferInfo(request).hasFlag(RizEzeTransferInfo::MANY_SMALL_PARTS));
}

// A form of hundreds of fields is looked up a batch of parts at a time: the part
// chosen and the name given are the same wherever the deciding parts fall.
struct ManyFieldsCase {
  const char* name;
  std::map<size_t, std::string> larger;  // index -> a value longer than the fields
  std::map<size_t, const char*> known;   // index -> the cached file's name
  const char* fileName;
  size_t chosenIndex;
};

void PrintTo(const ManyFieldsCase& row, std::ostream* out) { *out << row.name; }

class ManyFieldsForm : public rizeze_test::KnownContentTest, public ::testing::WithParamInterface<ManyFieldsCase> {};

TEST_P(ManyFieldsForm, ChoosesAsOnePartAtATimeWould) {
  const ManyFieldsCase& row = GetParam();
  std::vector<std::string> parts;
  for (size_t i = 0; i < 600; ++i) parts.push_back("field-" + std::to_string(1000 + i));
  for (const auto& value : row.larger) parts[value.first] = value.second;
  for (const auto& entry : row.known) remember(md5Of(parts[entry.first]), entry.second);
  const std::string request = multipartRequest(parts);
  const RizEzeTransferInfo info(request);
  EXPECT_EQ(info.fileName, row.fileName);
  EXPECT_EQ(info.contentMd5, md5Of(parts[row.chosenIndex]));
  EXPECT_EQ(info.hasFlag(RizEzeTransferInfo::KNOWN_CONTENT), !row.known.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Batches, ManyFieldsForm,
    ::testing::Values(
        ManyFieldsCase{"NothingKnownTakesTheLastOfEqualFields", {}, {}, "Web Upload", 599},
        ManyFieldsCase{"KnownLastOfABatchThenALargerFirstOfTheNext",
                       {{256, std::string(50, 'L')}},
                       {{255, "/Users/ann/255.txt"}},
                       "/Users/ann/255.txt",
                       256},
        ManyFieldsCase{"KnownLargePartEndsTheSearchForSmallerOnesInLaterBatches",
                       {{256, std::string(50, 'L')}},
                       {{256, "/Users/ann/large.txt"}, {520, "/Users/ann/520.txt"}},
                       "/Users/ann/large.txt",
                       256},
        ManyFieldsCase{"SmallerKnownPartInTheLastBatchWhileTheSearchGoesOn",
                       {{3, std::string(50, 'L')}},
                       {{599, "/Users/ann/599.txt"}},
                       "/Users/ann/599.txt",
                       599},
        ManyFieldsCase{"KnownInTheFirstBatchKeptWhenALargerOneComesLater",
                       {{400, std::string(50, 'L')}},
                       {{10, "/Users/ann/10.txt"}},
                       "/Users/ann/10.txt",
                       400}),
    [](const ::testing::TestParamInfo<ManyFieldsCase>& info) { return std::string(info.param.name); });

// ---- Against Python's email, json and hashlib

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string requestsScript() {
  std::string folder = __FILE__;
  folder.erase(folder.find_last_of('/'));
  return folder + "/rizeze_fixtures/make_requests.py";
}

TEST_F(RequestContent, AgreesWithPythonsEmailJsonAndHashlib) {
  const qvp_test::RunResult made =
      qvp_test::runToEnd(qvp_test::DEBIAN_PYTHON, {requestsScript(), root_.dir()}, qvp_test::ORACLE_TIMEOUT_MS);
  if (made.exitCode == qvp_test::GENERATOR_SKIPPED_EXIT) GTEST_SKIP() << "a python3 package is missing";
  ASSERT_EQ(made.exitCode, 0);

  struct Expected {
    std::string name;
    std::string md5;
    bool manySmallParts = false;
    std::vector<std::pair<uint32_t, std::string>> parts;
    bool hasInfo = false;
    std::string destination, uri, process;
  };
  std::vector<Expected> requests;
  for (const std::string& line : qvp_test::splitText(made.output, '\n')) {
    const std::vector<std::string> fields = qvp_test::splitText(line + "\t", '\t');
    if (fields.size() >= 4 && fields[0] == "request") {
      requests.push_back({fields[1], fields[2], fields[3] == "1", {}, false, "", "", ""});
    } else if (fields.size() >= 3 && fields[0] == "part" && !requests.empty()) {
      requests.back().parts.emplace_back(static_cast<uint32_t>(std::stoul(fields[1])), fields[2]);
    } else if (fields.size() >= 4 && fields[0] == "info" && !requests.empty()) {
      requests.back().hasInfo = true;
      requests.back().destination = fromHex(fields[1]);
      requests.back().uri = fromHex(fields[2]);
      requests.back().process = fromHex(fields[3]);
    }
  }
  ASSERT_GE(requests.size(), 15u);

  for (const Expected& expected : requests) {
    SCOPED_TRACE(expected.name);
    const std::string request = filter_test::readFile(root_.dir() + "/" + expected.name + ".req");
    ASSERT_FALSE(request.empty());
    const RizEzeTransferInfo info(request);
    EXPECT_EQ(info.contentMd5, expected.md5);
    EXPECT_EQ(info.hasFlag(RizEzeTransferInfo::MANY_SMALL_PARTS), expected.manySmallParts);
    EXPECT_EQ(info.hasFlag(RizEzeTransferInfo::MULTIPART), !expected.parts.empty());
    if (expected.hasInfo) {
      EXPECT_EQ(info.destination, expected.destination);
      EXPECT_EQ(info.uri, expected.uri);
      EXPECT_EQ(info.processName, expected.process);
    }
    if (!expected.parts.empty()) {
      cf::PartsMd5ScanProvider hashes;
      cf::FilterChain chain;
      chain.processBytes(request.data(), request.size(), std::string(), 0, hashes, true);
      hashes.finalizeCurrentPart();
      ASSERT_EQ(hashes.parts().size(), expected.parts.size());
      for (size_t i = 0; i < expected.parts.size(); ++i) {
        EXPECT_EQ(hashes.parts()[i].size, expected.parts[i].first) << i;
        EXPECT_EQ(hashes.parts()[i].md5, expected.parts[i].second) << i;
        EXPECT_EQ(hashes.parts()[i].index, static_cast<int32_t>(i + 1)) << i;
      }
    }
    // Every part, as sent, is known by its hash: the largest one the search
    // reaches last names the upload.
    for (size_t i = 0; i < expected.parts.size(); ++i) {
      remember(expected.parts[i].second, "/known/" + expected.name + "/" + std::to_string(i));
    }
    if (!expected.parts.empty()) {
      const RizEzeTransferInfo known(request);
      EXPECT_TRUE(known.hasFlag(RizEzeTransferInfo::KNOWN_CONTENT));
      EXPECT_EQ(known.fileName.compare(0, 7 + expected.name.size(), "/known/" + expected.name), 0)
          << known.fileName;
    }
  }
}

}  // namespace

// ---- Read from a spool file

namespace {

// The request in a file of its own, as a long one is spooled.
class SpoolFile {
 public:
  explicit SpoolFile(const std::string& request) : fd_(memfd_create("spooled-request", MFD_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(write(fd_, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  }
  ~SpoolFile() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string ewsMessage(const std::string& marks) {
  return "<?xml version=\"1.0\"?><soap:Envelope "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">" +
         std::string(600 << 10, ' ') + marks + "</soap:Envelope>";
}

}  // namespace

// Every field, hash, look-up and rule decision of a request read from its
// spool file, a read at a time, is the one it has in memory; the pieces that
// matter lie across the reads.
TEST_F(RequestContent, FromASpoolFileIsReadAsInMemory) {
  const std::string big(600 << 10, 'q');
  const std::vector<std::string> largeParts = {std::string(300 << 10, 'a'), big + "z", std::string(10, 'c')};
  remember(md5Of(largeParts[1]), "/Users/ann/large-part.bin");
  remember(md5Of("the quarterly figures"), "/Users/ann/Documents/figures.txt");
  const std::string outlook = R"(X-QVP-TransferInfo: {"lproc":{"exec_path":"/Applications/Microsoft Outlook"}})";
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"body with a blank line and a NUL",
       proxyRequest({"Content-Type: application/octet-stream"}, std::string("one\r\n\r\ntwo\0three", 16) + big)},
      {"no blank line", std::string(rizeze_test::KIND_LINE) + "Content-Type: text/plain\r\nSubject: x\r\n" + big},
      {"known body", proxyRequest({"Content-Type: text/plain", "To: bob@example.org"}, "the quarterly figures")},
      {"inline Base64 file",
       proxyRequest({"Content-Transfer-Encoding: base64", "Content-Disposition: inline; filename=\"a.txt\""},
                    "aGVsbG8=")},
      {"multipart, a known part across reads", multipartRequest(largeParts)},
      {"multipart, many small parts", multipartRequest(std::vector<std::string>(21, std::string(100, 'f')))},
      {"JSON text", proxyRequest({"Content-Type: text/plain", R"(X-QVP-TransferInfo: {"http_uri":"/sendmail"})"},
                                 "{" + big + "}")},
      {"mail protocol", proxyRequest({"Content-Type: text/plain"}, "MAIL FROM:<ann@example.com>")},
      {"mail synchronisation", proxyRequest({"Content-Type: text/xml", outlook},
                                            ewsMessage("<m:MimeContent/>:IncludeMimeContent>false<"))},
      {"mail sent", proxyRequest({"Content-Type: text/xml", outlook}, ewsMessage("<m:MimeContent>"))},
      {"mail content past a NUL", proxyRequest({"Content-Type: text/xml", outlook},
                                               ewsMessage(std::string("\0<m:MimeContent>", 16)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RizEzeTransferInfo inMemory(c.request);
    SpoolFile file(c.request);
    const qvp::SpooledRequest spooled(file.fd(), c.request.size());
    RizEzeTransferInfo fromFile(spooled);
    EXPECT_EQ(fromFile.refusal, "");
    EXPECT_EQ(fromFile.content, nullptr);
    EXPECT_EQ(fromFile.contentOffset, static_cast<uint64_t>(inMemory.content - c.request.data()));
    EXPECT_EQ(fromFile.contentLength, inMemory.contentLength);
    EXPECT_EQ(fromFile.contentBeginning(),
              std::string_view(inMemory.content, std::min<size_t>(inMemory.contentLength, 256 << 10)));
    EXPECT_EQ(fromFile.contentMd5, inMemory.contentMd5);
    EXPECT_EQ(fromFile.fileName, inMemory.fileName);
    EXPECT_EQ(fromFile.processName, inMemory.processName);
    EXPECT_EQ(fromFile.uri, inMemory.uri);
    EXPECT_EQ(fromFile.contentType, inMemory.contentType);
    EXPECT_EQ(fromFile.email.to, inMemory.email.to);
    EXPECT_EQ(fromFile.email.subject, inMemory.email.subject);
    EXPECT_EQ(fromFile.flags, inMemory.flags);
    const bool ignored = qvp::ignoreRizezeRequest(inMemory);
    EXPECT_EQ(qvp::ignoreRizezeRequest(fromFile), ignored);
    EXPECT_EQ(fromFile.flags, inMemory.flags);
  }
}

// A request's header block is read only within its bound, in memory as from a
// spool file; one without a blank line at all has none.
TEST_F(RequestContent, AHeaderBlockPastItsBoundIsRefusedInMemoryAsSpooled) {
  const size_t bound = RizEzeTransferInfo::HEADER_BLOCK_LIMIT;
  const struct {
    const char* name;
    std::string request;
    const char* refusal;
  } cases[] = {
      // Kind line 17, Content-Type line 26, "X-Pad: " 7, its line end and the blank line 4.
      {"ends at the bound",
       proxyRequest({"Content-Type: text/plain", "X-Pad: " + std::string(bound - 54, 'p')}, "body"), ""},
      {"ends a byte past the bound",
       proxyRequest({"Content-Type: text/plain", "X-Pad: " + std::string(bound - 53, 'p')}, "body"),
       "its header block is over 1048576 bytes"},
      {"no blank line",
       std::string(rizeze_test::KIND_LINE) + "Content-Type: text/plain\r\n" + std::string(bound * 2, 'p'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpoolFile file(c.request);
    const qvp::SpooledRequest spooled(file.fd(), c.request.size());
    const RizEzeTransferInfo fromFile(spooled);
    const RizEzeTransferInfo inMemory(c.request);
    EXPECT_EQ(fromFile.refusal, c.refusal);
    EXPECT_EQ(inMemory.refusal, c.refusal);
    if (*c.refusal != '\0') continue;
    EXPECT_EQ(fromFile.contentType, inMemory.contentType);
    EXPECT_EQ(fromFile.contentMd5, inMemory.contentMd5);
    EXPECT_EQ(fromFile.contentLength, inMemory.contentLength);
  }
}
