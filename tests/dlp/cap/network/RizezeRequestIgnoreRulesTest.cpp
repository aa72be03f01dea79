#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dlp/cap/network/RizezeIgnoredHosts.h"
#include "src/dlp/cap/network/RizezeRequest.h"
#include "tests/dlp/cap/network/RizezeRequestSupport.h"

// Which of the proxy's requests are answered without a scan, one row per rule
// and per way out of it; hosts of the lists match as whole labels only.

namespace {

using qvp::RizEzeTransferInfo;

constexpr bool IGNORED = true;
constexpr bool SCANNED = false;

struct Upload {
  std::string contentType;
  std::string destination;
  std::string process = "Safari";
  std::string uri = "/upload";
  std::string method = "POST";
  std::vector<std::string> headers = {};
  std::string body = "an upload of some size";
  bool isMail = false;
};

std::string requestOf(const Upload& upload) {
  std::vector<std::string> headers = upload.headers;
  if (!upload.contentType.empty()) headers.push_back("Content-Type: " + upload.contentType);
  std::string info = R"({"http_host":")" + upload.destination + R"(","http_method":")" + upload.method +
                     R"(","http_uri":")" + upload.uri + R"(","lproc":{"exec_path":"/Applications/)" +
                     upload.process + "\"}";
  if (upload.isMail) info += R"(,"is_mail":"1")";
  headers.push_back("X-QVP-TransferInfo: " + info + "}");
  return rizeze_test::proxyRequest(headers, upload.body);
}

struct RuleCase {
  const char* name;
  Upload upload;
  bool ignored;
  uint16_t flagsSet = 0;  // flags the rules add
};

class IgnoreRules : public rizeze_test::KnownContentTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(IgnoreRules, DecideWhetherTheRequestIsScanned) {
  const RuleCase& row = GetParam();
  const std::string request = requestOf(row.upload);
  RizEzeTransferInfo info(request);
  const uint16_t before = info.flags;
  EXPECT_EQ(qvp::ignoreRizezeRequest(info), row.ignored);
  EXPECT_EQ(static_cast<uint16_t>(info.flags & ~before), row.flagsSet);
}

Upload with(Upload upload, const std::string& contentType, const std::string& body) {
  upload.contentType = contentType;
  upload.body = body;
  return upload;
}

Upload to(const std::string& contentType, const std::string& destination, const std::string& body = "a small note") {
  Upload upload;
  upload.contentType = contentType;
  upload.destination = destination;
  upload.body = body;
  return upload;
}

Upload byProgram(Upload upload, const std::string& process, const std::string& uri) {
  upload.process = process;
  upload.uri = uri;
  return upload;
}

Upload withMethod(Upload upload, const std::string& method) {
  upload.method = method;
  return upload;
}

Upload withHeader(Upload upload, const std::string& header) {
  upload.headers.push_back(header);
  return upload;
}

Upload asMail(Upload upload) {
  upload.isMail = true;
  return upload;
}

const std::string FORM = "application/x-www-form-urlencoded";
const std::string JSON = "application/json; charset=utf-8";
const std::string BIG(16000, 'x');
const std::string ALMOST_BIG(15999, 'x');

// An Exchange web-service message carrying MIME content, as mail programs send it.
std::string exchangeMessage(const std::string& extra) {
  std::string xml =
      "<?xml version=\"1.0\"?><soap:Envelope xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">";
  xml += extra;
  xml += "<t:MimeContent CharacterSet=\"UTF-8\">";
  xml += std::string(600, 'Q');
  return xml + "</t:MimeContent></soap:Envelope>";
}

std::string manySmallParts(size_t count) {
  return rizeze_test::formBody(std::vector<std::string>(count, std::string(100, 'f')), "b0undary");
}

const char* const MULTIPART = "multipart/form-data; boundary=b0undary";

INSTANTIATE_TEST_SUITE_P(
    EveryRule, IgnoreRules,
    ::testing::Values(
        // Many small parts.
        RuleCase{"ManySmallParts", with(Upload(), MULTIPART, manySmallParts(21)), IGNORED},
        RuleCase{"TwentySmallPartsOfAFile", with(Upload(), MULTIPART, manySmallParts(20)), SCANNED},
        // Form posts.
        RuleCase{"FormPut", withMethod(with(Upload(), FORM, "a=1"), "PUT"), SCANNED},
        RuleCase{"FormGet", withMethod(with(Upload(), FORM, "a=1"), "GET"), IGNORED},
        RuleCase{"FormPost", with(Upload(), FORM, "a=1"), IGNORED},
        RuleCase{"MessengerSend", byProgram(with(Upload(), FORM, "body=hi"), "Messenger", "/messaging/send/?x=1"),
                 SCANNED, RizEzeTransferInfo::MESSENGER_SEND},
        RuleCase{"MessengerElsewhere", byProgram(with(Upload(), FORM, "body=hi"), "Messenger", "/messaging/read/"),
                 IGNORED},
        RuleCase{"OtherProgramToSend", byProgram(with(Upload(), FORM, "body=hi"), "Signal", "/messaging/send/"),
                 IGNORED},
        // Application types that carry no content.
        RuleCase{"CspReport", with(Upload(), "application/csp-report", BIG), IGNORED},
        RuleCase{"BondCompactBinary", with(Upload(), "application/bond-compact-binary", BIG), IGNORED},
        RuleCase{"Protobuf", with(Upload(), "application/x-protobuf", BIG), IGNORED},
        RuleCase{"ProtobufWithParameter", with(Upload(), "application/x-protobuf; v=1", "protobuf bytes"), SCANNED},
        // JSON.
        RuleCase{"JsonElsewhere", with(Upload(), JSON, "{\"a\":1}"), IGNORED},
        RuleCase{"LargeJsonElsewhere", with(Upload(), JSON, "{\"a\":\"" + BIG + "\"}"), IGNORED},
        RuleCase{"JsonSuffix", with(Upload(), "application/vnd.api+json", "{}"), IGNORED},
        RuleCase{"JsonSendMail", byProgram(with(Upload(), JSON, "{}"), "Safari", "/owa/service.svc?action=sendmail"),
                 SCANNED, RizEzeTransferInfo::MAIL},
        RuleCase{"JsonCalendars", byProgram(with(Upload(), JSON, "{}"), "Safari", "/me/calendars/events"), SCANNED,
                 RizEzeTransferInfo::MAIL},
        RuleCase{"SkypeConversation",
                 withHeader(byProgram(with(Upload(), JSON, "{}"), "Skype", "/v1/users/conversations/1/messages"),
                            "ClientInfo: clientName=skype"),
                 SCANNED},
        RuleCase{"ConversationWithoutSkype", byProgram(with(Upload(), JSON, "{}"), "Skype", "/conversations/1"),
                 IGNORED},
        RuleCase{"MattermostPost", byProgram(with(Upload(), JSON, "{}"), "Mattermost", "/api/v4/posts"), SCANNED},
        RuleCase{"MattermostElsewhere", byProgram(with(Upload(), JSON, "{}"), "Mattermost", "/api/v4/users"),
                 IGNORED},
        RuleCase{"ShortApplicationType", with(Upload(), "application/js", "var x = 1;"), SCANNED},
        RuleCase{"JsonObjectAsPlainText", to("text/plain", "upload.example.net", "{\"note\":\"x\"}"), IGNORED},
        RuleCase{"JsonObjectAsPlainTextSendMail",
                 byProgram(to("text/plain", "upload.example.net", "{\"note\":\"x\"}"), "Safari", "/sendmail"),
                 SCANNED, RizEzeTransferInfo::MAIL},
        RuleCase{"PlainTextOnlyStartingAnObject", to("text/plain", "upload.example.net", "{\"note\":\"x\""),
                 SCANNED},
        // Text types.
        RuleCase{"Ping", with(Upload(), "text/ping", "PING"), IGNORED},
        RuleCase{"MailProgramWithoutMimeContent", byProgram(with(Upload(), "text/xml", BIG), "Microsoft Outlook", "/"),
                 IGNORED},
        RuleCase{"MailProgramWithMimeContent",
                 byProgram(with(Upload(), "text/xml", exchangeMessage("")), "Microsoft Outlook", "/"), SCANNED},
        RuleCase{"MimeContentLeftOut",
                 byProgram(with(Upload(), "text/xml", exchangeMessage("<m:IncludeMimeContent>false</m:Inc")),
                           "thunderbird", "/"),
                 IGNORED},
        RuleCase{"MimeContentLeftOutByAnotherProgram",
                 byProgram(with(Upload(), "text/xml", exchangeMessage("<m:IncludeMimeContent>false</m:Inc")),
                           "Safari", "/"),
                 SCANNED},
        RuleCase{"SavingAMessageRead",
                 byProgram(with(Upload(), "text/xml",
                                exchangeMessage("MessageDisposition=\"SaveOnly\"<t:message:IsRead>")),
                           "Mail", "/"),
                 IGNORED},
        RuleCase{"SavingOnly",
                 byProgram(with(Upload(), "text/xml", exchangeMessage("MessageDisposition=\"SaveOnly\"")), "Mail",
                           "/"),
                 SCANNED},
        RuleCase{"MailUserAgent",
                 withHeader(with(Upload(), "text/xml", BIG), "User-Agent: MacOutlook/16.80 (Intel Mac OS X)"),
                 IGNORED},
        RuleCase{"AddressBookSync", byProgram(with(Upload(), "text/xml", BIG), "AddressBookSourceSync", "/"),
                 IGNORED},
        RuleCase{"CalendarAgent", byProgram(with(Upload(), "text/xml", BIG), "CalendarAgent", "/"), IGNORED},
        RuleCase{"Autodiscover", to("text/xml", "autodiscover-s.outlook.com", BIG), IGNORED},
        RuleCase{"AutodiscoverOneLabelLonger", to("text/xml", "x.autodiscover-s.outlook.com", BIG), SCANNED},
        RuleCase{"AutodiscoverLookAlike", to("text/xml", "evilautodiscover-s.outlook.com", BIG), SCANNED},
        RuleCase{"NexusTelemetry", with(Upload(), "application/vnd.ms-nexus-telemetrydata-v3+bond", BIG), IGNORED},
        // Small uploads by type and host.
        RuleCase{"PlainTextToPortalAsMail", asMail(to("text/plain", "s.yimg.com")), SCANNED},
        RuleCase{"PlainTextToOtherDomainAsMail", asMail(to("text/plain", "hcaptcha.com")), IGNORED},
        RuleCase{"PlainTextWithUploadOffset", withHeader(to("text/plain", "hcaptcha.com"), "X-Goog-Upload-Offset: 0"),
                 SCANNED},
        RuleCase{"PlainTextOfAlmostTheLimit", to("text/plain", "hcaptcha.com", ALMOST_BIG), IGNORED},
        RuleCase{"PlainTextOfTheLimit", to("text/plain", "hcaptcha.com", BIG), SCANNED},
        RuleCase{"PlainTextElsewhere", to("text/plain", "upload.example.net"), SCANNED},
        RuleCase{"BinaryToStore", to("application/octet-stream", "buy.itunes.apple.com"), IGNORED},
        RuleCase{"BinaryTypeToStore", to("application/binary", "itunes.apple.com"), IGNORED},
        RuleCase{"BinaryOfTheLimitToStore", to("application/octet-stream", "itunes.apple.com", BIG), SCANNED},
        RuleCase{"BinaryToStoreLookAlike", to("application/octet-stream", "evilitunes.apple.com"), SCANNED},
        RuleCase{"BinaryToClientServices", to("application/octet-stream", "beacons.gvt2.com"), IGNORED},
        RuleCase{"BinaryToNumberedClientServices", to("application/octet-stream", "beacons4.gvt2.com"), IGNORED},
        RuleCase{"BinaryToOtherHostOfTheDomain", to("application/octet-stream", "www.gvt2.com"), SCANNED},
        RuleCase{"BinaryToClientServicesLookAlike", to("application/octet-stream", "beacons.evilgvt2.com"), SCANNED},
        RuleCase{"BinaryElsewhere", to("application/octet-stream", "upload.example.net"), SCANNED},
        RuleCase{"XmlToCloudApi", to("application/xml", "v10.events.data.microsoft.com"), IGNORED},
        RuleCase{"XmlToCloudApiLookAlike", to("application/xml", "evilevents.data.microsoft.com"), SCANNED},
        RuleCase{"XmlOfTheLimitToCloudApi", to("application/xml", "events.data.microsoft.com", BIG), SCANNED},
        RuleCase{"CertificateStatus", to("application/ocsp-request", "upload.example.net"), IGNORED},
        RuleCase{"CertificateStatusOfTheLimit", to("application/ocsp-request", "ocsp.example.net", BIG), SCANNED},
        RuleCase{"OtherType", to("application/pdf", "hcaptcha.com"), SCANNED},
        // The mail protocol.
        RuleCase{"Quit", to("", "smtp.example.com", "QUIT\r\n"), IGNORED},
        RuleCase{"Data", to("", "smtp.example.com", "DATA\r\n"), IGNORED},
        RuleCase{"QuitAndMore", to("", "smtp.example.com", "QUIT\r\nX"), SCANNED},
        RuleCase{"OtherSixBytes", to("", "smtp.example.com", "NOOP\r\n"), SCANNED},
        RuleCase{"Recipient", to("", "smtp.example.com", "RCPT TO:<a>"), IGNORED},
        RuleCase{"RecipientTooShort", to("", "smtp.example.com", "RCPT TO:<>"), SCANNED},
        RuleCase{"Sender", to("", "smtp.example.com", "MAIL FROM:<a@b>\r\n"), IGNORED},
        RuleCase{"SenderTooShort", to("", "smtp.example.com", "MAIL FROM:"), SCANNED},
        RuleCase{"LargeUploadStartingAsAMailCommand", to("text/plain", "upload.example.net", "MAIL FROM:" + BIG), IGNORED},
        RuleCase{"ShortContent", to("", "smtp.example.com", "HELO"), SCANNED}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// ---- Every host of the lists

struct HostCase {
  std::string contentType;
  std::string host;
  bool ignored;
};

std::vector<HostCase> hostCases() {
  namespace hosts = qvp::rizeze_hosts;
  std::vector<HostCase> cases;
  for (const char* domain : hosts::PLAIN_TEXT_DOMAINS) {
    cases.push_back({"text/plain", domain, IGNORED});
    cases.push_back({"text/plain; charset=utf-8", std::string("one.more.") + domain, IGNORED});
    cases.push_back({"text/plain", std::string("evil") + domain, SCANNED});
    cases.push_back({"text/plain", std::string(domain) + ".evil.net", SCANNED});
    cases.push_back({"text/plain", std::string(".") + domain, IGNORED});
  }
  for (const char* host : hosts::PLAIN_TEXT_HOSTS) {
    cases.push_back({"text/plain", host, IGNORED});
    cases.push_back({"text/plain", std::string("one.") + host, SCANNED});
    cases.push_back({"text/plain", std::string("evil") + host, SCANNED});
  }
  const std::string store = hosts::APPLICATION_STORE_DOMAIN;
  cases.push_back({"application/octet-stream", store, IGNORED});
  cases.push_back({"application/octet-stream", "one." + store, IGNORED});
  cases.push_back({"application/octet-stream", "evil" + store, SCANNED});
  const std::string services = hosts::PLAIN_TEXT_DOMAINS[hosts::WEB_SERVICES_DOMAIN_INDEX];
  const std::string prefix = hosts::CLIENT_SERVICES_HOST_PREFIX;
  cases.push_back({"application/octet-stream", prefix + "." + services, IGNORED});
  cases.push_back({"application/octet-stream", prefix + "2." + services, IGNORED});
  cases.push_back({"application/octet-stream", prefix + ".evil" + services, SCANNED});
  cases.push_back({"application/octet-stream", "x" + prefix + "." + services, SCANNED});
  cases.push_back({"application/octet-stream", services, SCANNED});
  const std::string cloud = hosts::CLOUD_API_DOMAIN;
  cases.push_back({"application/xml", cloud, IGNORED});
  cases.push_back({"application/xml", "one." + cloud, IGNORED});
  cases.push_back({"application/xml", "evil" + cloud, SCANNED});
  const std::string autodiscover = hosts::MAIL_AUTODISCOVER_HOST;
  cases.push_back({"text/xml", autodiscover, IGNORED});
  cases.push_back({"text/xml", "one." + autodiscover, SCANNED});
  cases.push_back({"text/xml", "evil" + autodiscover, SCANNED});
  return cases;
}

class IgnoredHosts : public rizeze_test::KnownContentTest {};

TEST_F(IgnoredHosts, MatchWholeLabelsOnly) {
  for (const HostCase& row : hostCases()) {
    const std::string request = requestOf(to(row.contentType, row.host, "a small upload"));
    RizEzeTransferInfo info(request);
    EXPECT_EQ(qvp::ignoreRizezeRequest(info), row.ignored) << row.contentType << " to " << row.host;
  }
}

TEST(HostInDomain, IsTheDomainOrBelowIt) {
  using qvp::rizeze_hosts::isHostInDomain;
  EXPECT_TRUE(isHostInDomain("example.com", "example.com"));
  EXPECT_TRUE(isHostInDomain("a.b.example.com", "example.com"));
  EXPECT_FALSE(isHostInDomain("evilexample.com", "example.com"));
  EXPECT_FALSE(isHostInDomain("example.com.evil", "example.com"));
  EXPECT_FALSE(isHostInDomain("xample.com", "example.com"));
  EXPECT_FALSE(isHostInDomain("", "example.com"));
  EXPECT_FALSE(isHostInDomain("example.com", ""));
  // Bytes as they are: a host in capitals is not below the entry, so it is scanned.
  EXPECT_FALSE(isHostInDomain("EXAMPLE.com", "example.com"));
}

TEST(IgnoredHostLists, NameNoMailDocumentOrStorageDomain) {
  namespace hosts = qvp::rizeze_hosts;
  // Domains whose other hosts take mail, documents or files: no entry of the
  // lists may be one of them or lie above them.
  const char* const userContentDomains[] = {"google.com",  "googleapis.com", "yahoo.com",     "microsoft.com",
                                            "outlook.com", "live.com",       "apple.com",     "icloud.com",
                                            "amazonaws.com", "office.com",   "dropbox.com",   "mozilla.org",
                                            "sharepoint.com", "onedrive.com", "box.com",       "aol.com"};
  std::vector<std::string> suffixes(std::begin(hosts::PLAIN_TEXT_DOMAINS), std::end(hosts::PLAIN_TEXT_DOMAINS));
  suffixes.push_back(hosts::APPLICATION_STORE_DOMAIN);
  suffixes.push_back(hosts::CLOUD_API_DOMAIN);
  for (const std::string& suffix : suffixes) {
    for (const char* domain : userContentDomains) {
      EXPECT_FALSE(qvp::rizeze_hosts::isHostInDomain(domain, suffix.c_str())) << suffix << " covers " << domain;
    }
    EXPECT_NE(suffix.find('.'), std::string::npos) << suffix;
  }
}

}  // namespace
