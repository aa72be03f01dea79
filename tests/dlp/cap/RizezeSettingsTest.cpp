#include "src/dlp/cap/RizezeSettings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tinyxml.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/TransferChannels.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace {

using cf::ScannerConfig;

constexpr char SETTINGS_FILE[] = "/etc/qvp/rizeze/rizeze_settings.json";
constexpr char SETTINGS_FOLDER[] = "/etc/qvp/rizeze";

// The value element of "rizeze_global": a map whose items are given as XML text.
class GlobalValue {
 public:
  explicit GlobalValue(const std::string& items) {
    EXPECT_TRUE(cf::parseXmlText(document_, "<value>" + items + "</value>"));
  }
  TiXmlElement* element() { return document_.RootElement(); }

 private:
  TiXmlDocument document_;
};

// One map item; `value` is the XML inside its "value" element.
std::string item(const std::string& key, const std::string& value) {
  return "<item><key>" + key + "</key><value>" + value + "</value></item>";
}

// A list of strings, as list entries with text of their own.
std::string list(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) text += "<item>" + entry + "</item>";
  return text;
}

// The line of the member `name` in the written file, without its indentation
// and the comma that may follow.
std::string memberLine(const std::string& file, const std::string& name) {
  const size_t start = file.find("\"" + name + "\" : ");
  if (start == std::string::npos) return "";
  std::string line = file.substr(start, file.find('\n', start) - start);
  if (!line.empty() && line.back() == ',') line.pop_back();
  return line;
}

// The file must read as JSON for a parser other than the one that wrote it.
void expectValidJson(const std::string& path) {
  const qvp_test::RunResult check = qvp_test::runToEnd("/usr/bin/python3", {"-m", "json.tool", path});
  EXPECT_EQ(check.exitCode, 0) << check.output;
}

class RizezeSettings : public testing::Test {
 protected:
  RizezeSettings() : config(nullptr) { root.writeFile("/etc/qvp/.keep", ""); }

  std::string write(const std::string& items) {
    GlobalValue value(items);
    cf::soap_map::Reader reader;
    EXPECT_TRUE(cf::writeRizezeSettings(config, reader, value.element())) << reader.damage();
    return root.exists(SETTINGS_FILE) ? root.readFile(SETTINGS_FILE) : "";
  }

  void installApplications(const std::vector<ScannerConfig::InstalledApplication>& applications) {
    config.installPolicies({{std::make_shared<cf::ScannerPolicy>("Network"), "", applications}});
  }

  qvp_test::TempRoot root;
  ScannerConfig config;
};

// Every document begins so: the "meta" object, then the "rizeze" object's
// opening line.
const char DOCUMENT_HEAD[] =
    "{\n"
    "   \"meta\" : {\n"
    "      \"root\" : \"rizeze\",\n"
    "      \"type\" : \"RizEzeSettings\",\n"
    "      \"version\" : \"1.0.0\"\n"
    "   },\n"
    "   \"rizeze\" : {\n";

TEST_F(RizezeSettings, WritesTheStyledDocument) {
  installApplications({{"Safari", cf::CHANNEL_NETWORK_FIRST}, {"Finder", cf::CHANNEL_FILE_TRANSFER},
                       {"curl", cf::CHANNEL_FILE_TRANSFER | cf::CHANNEL_NETWORK_SECOND}});
  const std::string file =
      write(item("domain_whitelist", list({"HTTPS://Intranet.Example.COM/Docs", "files.example.com"})) +
            item("domain_blacklist", list({"http://upload.example.net"})) +
            item("app_whitelist", "<item>" + item("exec_path_glob", "/Applications/*.app") + item("user", "ann") +
                                      "</item><item>" + item("pid", "4711") + "</item>"));
  const std::string expected =
      std::string(DOCUMENT_HEAD) +
      "      \"app_blacklist\" : [ \"curl\", \"Safari\" ],\n"
      "      \"app_whitelist\" : [\n"
      "         {\n"
      "            \"exec_path_glob\" : \"/Applications/*.app\",\n"
      "            \"user\" : \"ann\"\n"
      "         },\n"
      "         {\n"
      "            \"pid\" : \"4711\"\n"
      "         }\n"
      "      ],\n"
      "      \"url_blacklist\" : [ \"upload.example.net\" ],\n"
      "      \"url_whitelist\" : [ \"intranet.example.com/docs\", \"files.example.com\" ]\n"
      "   }\n"
      "}\n"
      "\n";
  EXPECT_EQ(file, expected);

  expectValidJson(root.path(SETTINGS_FILE));

  struct stat status = {};
  ASSERT_EQ(stat(root.path(SETTINGS_FILE).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u) << "only root reads it";
}

TEST_F(RizezeSettings, EmptyDocumentWritesEveryListAsNull) {
  const std::string file = write("");
  const std::string expected =
      std::string(DOCUMENT_HEAD) +
      "      \"app_blacklist\" : null,\n"
      "      \"app_whitelist\" : null,\n"
      "      \"url_blacklist\" : null,\n"
      "      \"url_whitelist\" : null\n"
      "   }\n"
      "}\n"
      "\n";
  EXPECT_EQ(file, expected);
  expectValidJson(root.path(SETTINGS_FILE));
}

struct AddressCase {
  const char* name;
  std::string entry;
  std::string written;
};

class RizezeAddresses : public testing::TestWithParam<AddressCase> {};

TEST_P(RizezeAddresses, AreLowerCasedWithoutOneSchemePrefix) {
  const AddressCase& c = GetParam();
  Json::Value target;
  cf::detail::StringJsonArrayAccum<cf::detail::DomainNameNormalizer> accumulator{target, {}};
  accumulator(c.entry);
  ASSERT_TRUE(target.isArray());
  ASSERT_EQ(target.size(), 1u);
  EXPECT_EQ(target[0].asString(), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RizezeAddresses,
    testing::Values(AddressCase{"HttpsInCapitalsWithMixedCasePath", "HTTPS://Host.Example.COM/Some/Path?Q=1",
                                "host.example.com/some/path?q=1"},
                    AddressCase{"HttpAlone", "http://", ""}, AddressCase{"HttpsAlone", "https://", ""},
                    AddressCase{"OtherSchemeOnlyLowerCased", "FTP://Files.Example.com/", "ftp://files.example.com/"},
                    AddressCase{"DoublePrefixKeepsTheSecond", "http://https://host", "https://host"},
                    AddressCase{"PortsAndWildcardsStay", "*.Example.com:8443/", "*.example.com:8443/"},
                    AddressCase{"NonAsciiBytesPass", "http://Bücher.example", "bücher.example"}),
    [](const testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

TEST(RizezeAddressList, EmptyEntriesAddNothing) {
  Json::Value target;
  cf::detail::StringJsonArrayAccum<cf::detail::DomainNameNormalizer> accumulator{target, {}};
  accumulator("");
  EXPECT_TRUE(target.isNull());
}

TEST_F(RizezeSettings, AddressesThatBecomeEmptyAreWrittenAsEmptyStrings) {
  const std::string file = write(item("domain_whitelist", list({"http://", "HTTPS://"})) +
                                 item("domain_blacklist", "<item><value>HTTP://A.b</value></item>"));
  EXPECT_EQ(memberLine(file, "url_whitelist"), "\"url_whitelist\" : [ \"\", \"\" ]");
  EXPECT_EQ(memberLine(file, "url_blacklist"), "\"url_blacklist\" : [ \"a.b\" ]");
}

TEST_F(RizezeSettings, ApplicationWhitelistEntriesHoldTheirValuesWithText) {
  const std::string file = write(item(
      "app_whitelist", "<item>" + item("pid", "4711") + "</item>" +  // only a process id
                           "<item>" + item("user", "") + item("group", "") + item("exec_path_glob", "") + "</item>" +
                           "<item>" + item("other", "x") + "</item>" + "<item/>" +  // nothing that counts
                           "<item>" + item("group", "staff") + item("exec_path_glob", "/bin/*") + "</item>"));
  const std::string expected =
      "      \"app_whitelist\" : [\n"
      "         {\n"
      "            \"pid\" : \"4711\"\n"
      "         },\n"
      "         {\n"
      "            \"exec_path_glob\" : \"/bin/*\",\n"
      "            \"group\" : \"staff\"\n"
      "         }\n"
      "      ],\n";
  EXPECT_NE(file.find(expected), std::string::npos) << file;
}

TEST_F(RizezeSettings, OnlyApplicationsOnNetworkChannelsAreListed) {
  installApplications({{"Finder", cf::CHANNEL_FILE_TRANSFER}, {"Mail", cf::CHANNEL_FILE_TRANSFER | 4}});
  EXPECT_EQ(memberLine(write(""), "app_blacklist"), "\"app_blacklist\" : [ \"Mail\" ]");

  installApplications({{"Finder", cf::CHANNEL_FILE_TRANSFER}});
  EXPECT_EQ(memberLine(write(""), "app_blacklist"), "\"app_blacklist\" : null");
}

// A value that does not read whole writes nothing: the proxy keeps the file it
// has rather than one that lifts what the damaged part held.
TEST_F(RizezeSettings, ADamagedValueWritesNothing) {
  const std::string previous = write(item("domain_blacklist", list({"upload.example.net"})));
  const std::vector<std::string> damaged = {
      item("domain_blacklist", "<item>upload.example.net</item><item><!--x-->other.example</item>"),
      item("domain_blacklist", "<b>upload.example.net</b>"),
      item("domain_whitelist", "<item><value/><value>a.example</value></item>"),
      item("app_whitelist", "<item>" + item("pid", "<b>4711</b>") + "</item>"),
      item("app_whitelist", "<item>4711</item>"),
      item("app_whitelist", "<item>" + item("pid", "1") + item("pid", "2") + "</item>"),
      "<item><value>" + list({"a.example"}) + "</value></item>",
      item("domain_blacklist", list({"x"})) + item("domain_blacklist", list({"y"})),
  };
  for (const std::string& items : damaged) {
    SCOPED_TRACE(items);
    GlobalValue value(items);
    cf::soap_map::Reader reader;
    EXPECT_FALSE(cf::writeRizezeSettings(config, reader, value.element()));
    EXPECT_FALSE(reader.whole());
    EXPECT_EQ(root.readFile(SETTINGS_FILE), previous);
  }
}

TEST_F(RizezeSettings, AMissingListIsNull) {
  const std::string file = write(item("domain_whitelist", list({"a.example"})));
  EXPECT_EQ(memberLine(file, "url_whitelist"), "\"url_whitelist\" : [ \"a.example\" ]");
  EXPECT_EQ(memberLine(file, "url_blacklist"), "\"url_blacklist\" : null");
  EXPECT_EQ(memberLine(file, "app_whitelist"), "\"app_whitelist\" : null");
}

TEST_F(RizezeSettings, ReplacesThePreviousFileWhole) {
  root.writeFile(SETTINGS_FILE, std::string(10000, ' '), 0644);
  const std::string file = write("");
  EXPECT_EQ(file.substr(0, 2), "{\n");
  EXPECT_EQ(file.substr(file.size() - 3), "}\n\n");
  struct stat status = {};
  ASSERT_EQ(stat(root.path(SETTINGS_FILE).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u) << "a wider old mode does not carry over";
}

TEST_F(RizezeSettings, CreatesTheMissingFolder) {
  ASSERT_FALSE(root.exists(SETTINGS_FOLDER));
  EXPECT_FALSE(write("").empty());
  struct stat status = {};
  ASSERT_EQ(stat(root.path(SETTINGS_FOLDER).c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u) << "only root reads it";
}

TEST(RizezeSettingsFolder, WithoutTheParentFolderNothingIsCreatedAndBothFailuresAreLogged) {
  qvp_test::TempRoot root;
  root.enableLog();
  ScannerConfig config(nullptr);
  GlobalValue value("");
  cf::soap_map::Reader reader;
  cf::writeRizezeSettings(config, reader, value.element());
  EXPECT_FALSE(root.exists("/etc/qvp"));
  const std::string log = root.logText();
  EXPECT_NE(log.find("ERROR  Failed to create dir: \"" + root.path("/etc/qvp/rizeze/") + "\", errno: 2\\n ["),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("ERROR  Failed to open '" + root.path(SETTINGS_FILE) + "' file for writing, errno: 2 ["),
            std::string::npos)
      << log;
}

// The names in the settings folder other than the settings file.
std::vector<std::string> otherFilesInFolder(const qvp_test::TempRoot& root) {
  std::vector<std::string> names;
  qvp::file_util::walkRegularFilesNoFollow(
      root.path(SETTINGS_FOLDER),
      [&names](const qvp::file_util::WalkedFile& file) {
        if (file.name != "rizeze_settings.json") names.push_back(file.name);
        return true;
      },
      false);
  return names;
}

TEST_F(RizezeSettings, AFailedWriteKeepsThePreviousFileAndIsLogged) {
  const std::string previous = "{ \"previous\" : true }\n";
  root.writeFile(SETTINGS_FILE, previous);
  // Many addresses make the document far larger than the file size limit below,
  // which still leaves room for the child's log line.
  std::vector<std::string> addresses;
  for (int i = 0; i < 200; ++i) addresses.push_back("host" + std::to_string(i) + ".example.com");
  GlobalValue value(item("domain_whitelist", list(addresses)));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A log of its own, opened afresh under the limit.
    qvp::detail::destroyLogger();
    root.writeFile("/var/log/qvpclient_append.log", "");
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {1024, 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
    cf::soap_map::Reader reader;
    cf::writeRizezeSettings(config, reader, value.element());
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(root.readFile(SETTINGS_FILE), previous);
  EXPECT_TRUE(otherFilesInFolder(root).empty());
  const std::string log = root.readFile("/var/log/qvpclient_append.log");
  EXPECT_NE(log.find("ERROR  Failed to write '" + root.path(SETTINGS_FILE) + "' file, errno: 27 ["), std::string::npos)
      << log;
}

}  // namespace
