#include "com/ProxyInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "src/crypt/Brisanel.h"
#include "src/util/OptionsStore.h"
#include "support/LocalTcpPort.h"
#include "support/TempRoot.h"

namespace {

using qvp::Brisanel;
using qvp::OptionsStore;
using qvp::ProxyInfo;
using qvp_test::LocalTcpPort;
using qvp_test::TempRoot;

const char* const PROXIES = "/Library/Preferences/SystemConfiguration/proxies";
const char* const KEYCHAIN = "/Library/Keychains/internet-passwords";
const char* const DIALOG_ANSWER = "/var/run/CFUserNotification/answer";
const char* const DIALOG_SHOWN = "/var/run/CFUserNotification/shown";

std::string encrypted(const std::string& password, const Brisanel::Key& key = Brisanel::builtInKey()) {
  std::string text;
  EXPECT_TRUE(Brisanel::encryptString(password, text, key));
  return text;
}

bool logged(const TempRoot& root, const std::string& line) { return root.logText().find(line) != std::string::npos; }

// Checked after every test that handles a password: neither it nor its
// encrypted form reaches the log.
void expectNotLogged(const TempRoot& root, const std::string& secret) {
  EXPECT_EQ(root.logText().find(secret), std::string::npos) << "logged: " << secret << "\n" << root.logText();
}

// ---- the text form ----

TEST(ProxyInfoText, RefusesMalformedTextsAndHidesThePasswordInTheLog) {
  const std::string password = encrypted("s3cret");
  const struct {
    const char* what;
    std::string text;
    std::string line;
  } cases[] = {
      {"empty", "", "ERROR  Invalid proxy string:  ["},
      {"two colons", "proxy.example:8080:ann", "ERROR  Invalid proxy string: proxy.example:8080:ann ["},
      {"four colons", "proxy.example:8080:ann:" + password + ":x",
       "ERROR  Invalid proxy string: proxy.example:8080:ann:*** ["},
      {"one-character host", "p:8080:ann:" + password, "ERROR  Invalid proxy string (server): p:8080:ann:*** ["},
      {"empty host", ":8080:ann:" + password, "ERROR  Invalid proxy string (server): :8080:ann:*** ["},
      {"port 0", "proxy.example:0:ann:" + password, "ERROR  Invalid proxy string (port): proxy.example:0:ann:*** ["},
      {"port not a number", "proxy.example:http:ann:" + password,
       "ERROR  Invalid proxy string (port): proxy.example:http:ann:*** ["},
      {"empty port", "proxy.example::ann:" + password, "ERROR  Invalid proxy string (port): proxy.example::ann:*** ["},
  };
  for (const auto& c : cases) {
    TempRoot root;
    root.enableLog();
    OptionsStore options;
    ProxyInfo proxy(ProxyInfo::HTTP);
    ASSERT_TRUE(proxy.fromString("proxy.example:8080:ann:" + password, options));
    EXPECT_FALSE(proxy.fromString(c.text, options)) << c.what;
    EXPECT_FALSE(proxy.valid()) << c.what << ": a refused text leaves the proxy unusable";
    std::string text = "old";
    EXPECT_EQ(proxy.toString(text, options), "") << c.what;
    EXPECT_TRUE(logged(root, c.line)) << c.what << "\n" << root.logText();
    expectNotLogged(root, password);
  }
}

TEST(ProxyInfoText, ReadsHostPortUserAndDecryptedPassword) {
  TempRoot root;
  root.enableLog();
  OptionsStore options;
  const struct {
    const char* what;
    std::string text;
    const char* host;
    int port;
    const char* user;
    const char* password;
    bool needsAuth;
  } cases[] = {
      {"all fields", "proxy.example:3128:ann:" + encrypted("s3cret"), "proxy.example", 3128, "ann", "s3cret", true},
      {"two-character host", "px:1:ann:" + encrypted("pw"), "px", 1, "ann", "pw", true},
      {"no user, no password", "proxy.example:8080::", "proxy.example", 8080, "", "", false},
      {"a user without password", "proxy.example:8080:ann:", "proxy.example", 8080, "ann", "", true},
      {"a password without user", "proxy.example:8080::" + encrypted("pw"), "proxy.example", 8080, "", "pw", true},
      {"an encrypted empty password", "proxy.example:8080::" + encrypted(""), "proxy.example", 8080, "", "", false},
      {"digits then text in the port", "proxy.example:81abc:ann:", "proxy.example", 81, "ann", "", true},
  };
  for (const auto& c : cases) {
    ProxyInfo proxy(ProxyInfo::HTTP);
    ASSERT_TRUE(proxy.fromString(c.text, options)) << c.what;
    EXPECT_TRUE(proxy.valid()) << c.what;
    EXPECT_EQ(proxy.type(), ProxyInfo::HTTPS) << c.what;
    EXPECT_EQ(proxy.host(), c.host) << c.what;
    EXPECT_EQ(proxy.port(), c.port) << c.what;
    EXPECT_EQ(proxy.user(), c.user) << c.what;
    EXPECT_EQ(proxy.password(), c.password) << c.what;
    EXPECT_EQ(proxy.needsAuth(), c.needsAuth) << c.what;
  }
  expectNotLogged(root, "s3cret");
}

TEST(ProxyInfoText, RoundTripsThroughTheTextForm) {
  TempRoot root;
  root.enableLog();
  OptionsStore options;
  const struct {
    const char* host;
    const char* port;
    const char* user;
    const char* password;
  } cases[] = {
      {"proxy.example", "3128", "ann", "s3cret"},
      {"10.0.0.1", "65535", "", ""},
      {"proxy.example", "8080", "ann", ""},
      {"proxy.example", "8080", "", "only a password"},
      {"proxy.example", "8080", "Jürgen", "pässwort with spaces:and a colon"},
  };
  for (const auto& c : cases) {
    std::string text;
    ASSERT_TRUE(ProxyInfo::buildText(c.host, c.port, c.user, c.password, options, text)) << c.host;
    ProxyInfo first(ProxyInfo::HTTPS);
    ASSERT_TRUE(first.fromString(text, options)) << text;
    std::string again;
    ASSERT_FALSE(first.toString(again, options).empty());
    ProxyInfo second(ProxyInfo::HTTPS);
    ASSERT_TRUE(second.fromString(again, options)) << again;
    EXPECT_EQ(second.host(), c.host);
    EXPECT_EQ(std::to_string(second.port()), c.port);
    EXPECT_EQ(second.user(), c.user);
    EXPECT_EQ(second.password(), c.password);
    EXPECT_EQ(second.needsAuth(), first.needsAuth());
  }
}

TEST(ProxyInfoText, AProxyThatIsNotValidWritesNothing) {
  TempRoot root;
  OptionsStore options;
  ProxyInfo proxy(ProxyInfo::HTTPS);
  std::string text = "old";
  EXPECT_EQ(proxy.toString(text, options), "");
  EXPECT_EQ(text, "");
}

TEST(ProxyInfoText, ThePasswordIsEncryptedUnderTheKeyOfTheSettings) {
  TempRoot root;
  root.enableLog();
  OptionsStore options;
  options.setOptionString(Brisanel::PASSWORD_OPTION, "00112233445566778899", false);
  options.setOptionString(Brisanel::SALT_OPTION, "Salt-123", false);
  Brisanel::Key key;
  ASSERT_TRUE(Brisanel::keyFromSettings(options, key));

  ProxyInfo proxy(ProxyInfo::HTTPS);
  ASSERT_TRUE(proxy.fromString("proxy.example:3128:ann:" + encrypted("s3cret", key), options));
  EXPECT_EQ(proxy.password(), "s3cret");
  std::string text;
  proxy.toString(text, options);
  std::string decrypted;
  EXPECT_TRUE(Brisanel::decryptString(text.substr(text.rfind(':') + 1), decrypted, key));
  EXPECT_EQ(decrypted, "s3cret");

  // Under the built-in key the text does not decrypt: the proxy is used without a password.
  ProxyInfo builtIn(ProxyInfo::HTTPS);
  OptionsStore defaults;
  ASSERT_TRUE(builtIn.fromString(text, defaults));
  EXPECT_EQ(builtIn.password(), "");
  EXPECT_TRUE(logged(root, "WARN   Can not decrypt the proxy password; the proxy is used without one."));
  expectNotLogged(root, "s3cret");
}

TEST(ProxyInfoText, ARefusedKeyLeavesTheProxyUnusable) {
  TempRoot root;
  root.enableLog();
  OptionsStore options;
  ProxyInfo proxy(ProxyInfo::HTTPS);
  const std::string text = "proxy.example:3128:ann:" + encrypted("s3cret");
  ASSERT_TRUE(proxy.fromString(text, options));

  options.setOptionString(Brisanel::SALT_OPTION, "short", false);
  std::string out = "old";
  EXPECT_EQ(proxy.toString(out, options), "") << "the password is never written under a refused key";
  EXPECT_FALSE(proxy.fromString(text, options));
  EXPECT_FALSE(proxy.valid());
  EXPECT_TRUE(logged(root, "Invalid key material in setting")) << root.logText();
  std::string built = "old";
  EXPECT_FALSE(ProxyInfo::buildText("proxy.example", "3128", "ann", "s3cret", options, built));
  EXPECT_EQ(built, "");
  expectNotLogged(root, "s3cret");
}

// ---- the system's configuration ----

struct SystemProxy {
  TempRoot root;
  std::string log = root.enableLog();
  void configure(const std::string& lines) const { root.writeFile(PROXIES, lines); }
};

TEST(ProxyInfoSystem, ReadsTheKeysOfItsType) {
  SystemProxy system;
  system.configure(
      "HTTPEnable=1\nHTTPPort=8080\nHTTPProxy=http.example\nHTTPUser=hugo\n"
      "HTTPSEnable=1\nHTTPSPort=3128\nHTTPSProxy=https.example\nHTTPSUser=ann\n");
  ProxyInfo https(ProxyInfo::HTTPS);
  ASSERT_TRUE(https.getProxyInfo());
  EXPECT_EQ(https.host(), "https.example");
  EXPECT_EQ(https.port(), 3128);
  EXPECT_EQ(https.user(), "ann");
  EXPECT_TRUE(https.needsAuth());
  EXPECT_FALSE(https.valid()) << "reading the configuration does not make the proxy usable";

  ProxyInfo http(ProxyInfo::HTTP);
  ASSERT_TRUE(http.getProxyInfo());
  EXPECT_EQ(http.host(), "http.example");
  EXPECT_EQ(http.port(), 8080);
  EXPECT_EQ(http.user(), "hugo");
  for (const char* line :
       {"DEBUG  Proxy server port is: 3128 [", "DEBUG  Proxy server is: https.example [",
        "DEBUG  HTTPS User is: ann [", "DEBUG  Proxy server port is: 8080 [", "DEBUG  HTTPS User is: hugo ["}) {
    EXPECT_TRUE(logged(system.root, line)) << line << "\n" << system.root.logText();
  }
}

TEST(ProxyInfoSystem, StopsAtTheFirstMissingSetting) {
  const struct {
    const char* what;
    const char* configuration;
    const char* line;
    int port;
    const char* host;
  } cases[] = {
      {"no enable key", "HTTPSPort=3128\nHTTPSProxy=p.example\n", "WARN   Can not determine if a proxy is enabled.",
       -1, ""},
      {"enable not a number", "HTTPSEnable=yes\nHTTPSPort=3128\nHTTPSProxy=p.example\n",
       "WARN   Can not determine if a proxy is enabled.", -1, ""},
      {"not enabled", "HTTPSEnable=0\nHTTPSPort=3128\nHTTPSProxy=p.example\n",
       "DEBUG  A HTTPS proxy server is not enabled.", -1, ""},
      {"no port key", "HTTPSEnable=1\nHTTPSProxy=p.example\n", "WARN   Can not get the proxy port.", -1, ""},
      {"only the other type's port", "HTTPSEnable=1\nHTTPPort=8080\nHTTPSProxy=p.example\n",
       "WARN   Can not get the proxy port.", -1, ""},
      {"no host key", "HTTPSEnable=1\nHTTPSPort=3128\n", "WARN   No proxy server host is configured.", 3128, ""},
  };
  for (const auto& c : cases) {
    SystemProxy system;
    system.configure(c.configuration);
    ProxyInfo proxy(ProxyInfo::HTTPS);
    EXPECT_FALSE(proxy.getProxyInfo()) << c.what;
    EXPECT_TRUE(logged(system.root, c.line)) << c.what << "\n" << system.root.logText();
    EXPECT_EQ(proxy.port(), c.port) << c.what;
    EXPECT_EQ(proxy.host(), c.host) << c.what;
    EXPECT_FALSE(proxy.needsAuth()) << c.what;
  }
}

TEST(ProxyInfoSystem, WithoutConfigurationThereIsNoProxy) {
  SystemProxy system;
  ProxyInfo proxy(ProxyInfo::HTTPS);
  EXPECT_FALSE(proxy.getProxyInfo());
  EXPECT_TRUE(logged(system.root, "ERROR  Can not get proxies dictionary."));
  EXPECT_FALSE(proxy.loadProxySettings());
  EXPECT_FALSE(proxy.valid());
}

TEST(ProxyInfoSystem, WithoutUserNoAuthenticationIsNeeded) {
  SystemProxy system;
  system.configure("HTTPSEnable=1\nHTTPSPort=3128\nHTTPSProxy=p.example\n");
  ProxyInfo proxy(ProxyInfo::HTTPS);
  ASSERT_TRUE(proxy.getProxyInfo());
  EXPECT_FALSE(proxy.needsAuth());
  EXPECT_EQ(proxy.user(), "");
  EXPECT_TRUE(logged(system.root, "DEBUG  Proxy server does not require authentication."));
}

TEST(ProxyInfoSystem, KeepsAtMost299BytesOfTheHostAndUser) {
  SystemProxy system;
  // "é" takes two bytes: 150 of them are 300 bytes, cut to 149 whole characters.
  std::string longName;
  for (int i = 0; i < 150; ++i) longName += "é";
  system.configure("HTTPSEnable=1\nHTTPSPort=3128\nHTTPSProxy=" + std::string(400, 'h') + "\nHTTPSUser=" + longName +
                   "\n");
  ProxyInfo proxy(ProxyInfo::HTTPS);
  ASSERT_TRUE(proxy.getProxyInfo());
  EXPECT_EQ(proxy.host(), std::string(299, 'h'));
  EXPECT_EQ(proxy.user(), longName.substr(0, 298));
}

// ---- reachability ----

TEST(ProxyInfoReachability, NeedsAListeningPort) {
  TempRoot root;
  root.enableLog();
  LocalTcpPort listening;
  LocalTcpPort refusing(false);
  ASSERT_NE(listening.port(), 0);
  ASSERT_NE(refusing.port(), 0);
  OptionsStore options;

  ProxyInfo open(ProxyInfo::HTTPS);
  ASSERT_TRUE(open.fromString("127.0.0.1:" + std::to_string(listening.port()) + "::", options));
  EXPECT_TRUE(open.isProxyReachable());

  ProxyInfo closed(ProxyInfo::HTTPS);
  const std::string port = std::to_string(refusing.port());
  ASSERT_TRUE(closed.fromString("127.0.0.1:" + port + "::", options));
  EXPECT_FALSE(closed.isProxyReachable());
  EXPECT_TRUE(logged(root, "INFO   Can't connect to the proxy server: 127.0.0.1:" + port + " ["))
      << root.logText();

  ProxyInfo noHost(ProxyInfo::HTTPS);
  EXPECT_FALSE(noHost.isProxyReachable());
}

// ---- loading with the password ----

// A system proxy on a port of this test, requiring `user` when not empty.
struct ConfiguredProxy : SystemProxy {
  LocalTcpPort listening;
  explicit ConfiguredProxy(const std::string& user, const char* type = "HTTPS") {
    std::string lines = std::string(type) + "Enable=1\n" + type + "Port=" + std::to_string(listening.port()) + "\n" +
                        type + "Proxy=127.0.0.1\n";
    if (!user.empty()) lines += std::string(type) + "User=" + user + "\n";
    configure(lines);
  }
  std::string port() const { return std::to_string(listening.port()); }
  void keychain(const std::string& lines) const { root.writeFile(KEYCHAIN, lines); }
  void answerDialog(const std::string& answer) const { root.writeFile(DIALOG_ANSWER, answer + "\n"); }
};

TEST(ProxyInfoLoad, AProxyWithoutAuthenticationIsUsableWhenItAnswers) {
  ConfiguredProxy system("");
  ProxyInfo proxy(ProxyInfo::HTTPS);
  ASSERT_TRUE(proxy.loadProxySettings());
  EXPECT_TRUE(proxy.valid());
  EXPECT_FALSE(system.root.exists(DIALOG_SHOWN));
  OptionsStore options;
  std::string text;
  ProxyInfo back(ProxyInfo::HTTPS);
  ASSERT_TRUE(back.fromString(proxy.toString(text, options), options)) << text;
  EXPECT_EQ(back.host(), "127.0.0.1");
  EXPECT_EQ(back.port(), system.listening.port());
  EXPECT_FALSE(back.needsAuth());
}

TEST(ProxyInfoLoad, AProxyThatDoesNotAnswerIsNotUsable) {
  SystemProxy system;
  LocalTcpPort refusing(false);
  system.configure("HTTPSEnable=1\nHTTPSPort=" + std::to_string(refusing.port()) + "\nHTTPSProxy=127.0.0.1\n");
  ProxyInfo proxy(ProxyInfo::HTTPS);
  EXPECT_FALSE(proxy.loadProxySettings());
  EXPECT_FALSE(proxy.valid());
  EXPECT_TRUE(logged(system.root, "DEBUG  Proxy server is not reachable."));
}

TEST(ProxyInfoLoad, TakesThePasswordFromTheKeychainForTheProxyAndProtocol) {
  for (const char* type : {"HTTPS", "HTTP"}) {
    ConfiguredProxy system("ann", type);
    const bool https = std::string(type) == "HTTPS";
    system.keychain("127.0.0.1\t" + system.port() + "\t" + (https ? "http" : "htps") + "\tann\twrong-protocol\n" +
                    "127.0.0.1\t1\t" + (https ? "htps" : "http") + "\tann\twrong-port\n" +
                    "127.0.0.1\t" + system.port() + "\t" + (https ? "htps" : "http") + "\tann\ts3cret\n");
    ProxyInfo proxy(https ? ProxyInfo::HTTPS : ProxyInfo::HTTP);
    ASSERT_TRUE(proxy.loadProxySettings()) << type;
    EXPECT_TRUE(proxy.valid());
    EXPECT_EQ(proxy.user(), "ann");
    EXPECT_EQ(proxy.password(), "s3cret") << type;
    EXPECT_FALSE(system.root.exists(DIALOG_SHOWN)) << "the keychain answered: no dialog";
    EXPECT_TRUE(logged(system.root, "DEBUG  Found a proxy password of 6 characters for user: ann ["));
    EXPECT_FALSE(logged(system.root, "does not match"));
    expectNotLogged(system.root, "s3cret");
  }
}

TEST(ProxyInfoLoad, AKeychainAccountOfAnotherUserStillGivesThePassword) {
  ConfiguredProxy system("ann");
  system.keychain("127.0.0.1\t" + system.port() + "\thtps\tbob\ts3cret\n");
  ProxyInfo proxy(ProxyInfo::HTTPS);
  ASSERT_TRUE(proxy.loadProxySettings());
  EXPECT_EQ(proxy.user(), "ann");
  EXPECT_EQ(proxy.password(), "s3cret");
  EXPECT_TRUE(logged(system.root,
                     "WARN   Proxy user in the keychain (bob) does not match configured proxy user: ann ["))
      << system.root.logText();
  expectNotLogged(system.root, "s3cret");
}

TEST(ProxyInfoLoad, WithoutKeychainItemTheUserIsAsked) {
  ConfiguredProxy system("ann");
  system.answerDialog("default typed s3cret");
  ProxyInfo proxy(ProxyInfo::HTTPS);
  ASSERT_TRUE(proxy.loadProxySettings());
  EXPECT_TRUE(proxy.valid());
  EXPECT_EQ(proxy.user(), "ann");
  EXPECT_EQ(proxy.password(), "typed s3cret");
  EXPECT_TRUE(logged(system.root, "DEBUG  Internet password for: 127.0.0.1, not found, code: -25300 ["));
  EXPECT_TRUE(logged(system.root, "DEBUG  Got a passphrase of 12 characters from the user. ["));
  EXPECT_EQ(system.root.readFile(DIALOG_SHOWN),
            "Timeout=240\nAlertLevel=3\nSecureTextFields=0\nAlertHeader=Passphrase required\n"
            "AlertMessage=Please enter your configured proxy server passphrase for Drelvane to access the Internet.\n"
            "IconURL=" +
                system.root.path("/private/etc/qvp/qvp-logo.icns") +
                "\nTextFieldTitles=\nDefaultButtonTitle=OK\nAlternateButtonTitle=Cancel\n");
  expectNotLogged(system.root, "s3cret");
}

TEST(ProxyInfoLoad, WithoutAnAnsweredPasswordTheProxyIsNotUsable) {
  for (const char* answer : {"alternate", "other", "timeout", "failure", ""}) {
    ConfiguredProxy system("ann");
    if (*answer != '\0') system.answerDialog(std::string(answer) + " s3cret");
    ProxyInfo proxy(ProxyInfo::HTTPS);
    EXPECT_FALSE(proxy.loadProxySettings()) << answer;
    EXPECT_FALSE(proxy.valid()) << answer;
    EXPECT_EQ(proxy.password(), "") << answer;
    EXPECT_FALSE(logged(system.root, "Got a passphrase")) << answer;
    OptionsStore options;
    std::string text = "old";
    EXPECT_EQ(proxy.toString(text, options), "") << answer;
    expectNotLogged(system.root, "s3cret");
  }
}

}  // namespace
