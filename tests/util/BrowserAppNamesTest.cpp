#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/util/BrowserAppNames.h"

namespace {

TEST(BrowserAppNames, UserAgentNamesTheMostSpecificProduct) {
  struct Case {
    const char* userAgent;
    const char* appId;
  } cases[] = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/70.0.3538.102 "
       "Safari/537.36 Edge/18.18362",
       "MicrosoftEdge"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/119.0.0.0 Safari/537.36",
       "Chrome"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/119.0.0.0 Safari/537.36 OPR/105.0.0.0",
       "Opera"},
      {"Opera/9.80 (Macintosh; Intel Mac OS X 10.6.8; U; en) Presto/2.9.168 Version/11.52", "Opera"},
      {"Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko", "iexplore"},
      {"Mozilla/5.0 (Windows NT 6.1; Trident/7.0", "iexplore"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_14_6) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Skype/8.55.0.141 Chrome/76.0.3809.146 Electron/6.1.7 Safari/537.36",
       "Skype"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Mattermost/4.3.1 Chrome/78.0.3904.130 Electron/7.1.11 Safari/537.36",
       "Mattermost"},
      {"fb-mac-messenger/1.0 Chrome/80.0 Safari/537.36", "Messenger"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:120.0) Gecko/20100101 Firefox/120.0", "Firefox"},
      {"Mozilla/5.0 (Macintosh; rv:60.0) Gecko/20100101 Firefox/60.0 SeaMonkey/2.53.1", "SeaMonkey"},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chromium/90.0.4430.212",
       "Chrome"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.1 Safari/605.1.15",
       "com.apple.WebKit"},
      {"Mozilla/5.0", "fallback"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "fallback"},
      {"Mozilla/5.0 (X11; rv:120.0) Gecko/20100101 firefox/120.0", "fallback"},
      {"Mozilla/5.0 Trident/7.0", "fallback"},
      {"Foo/1.0 (Trident/7.0)", "fallback"},
      {"Mozilla/5.0 (Chrome/1.0; Safari/2.0)", "fallback"},
      {"MyChrome/1.0 XSafari/1", "fallback"},
      {"   Firefox/1.0   ", "Firefox"},
      {"", "fallback"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qvp::getAppIdFromUserAgentString(c.userAgent, "fallback"), c.appId) << c.userAgent;
  }
}

TEST(BrowserAppNames, NullDefaultGivesTheEmptyId) {
  EXPECT_EQ(qvp::getAppIdFromUserAgentString("Mozilla/5.0", nullptr), "");
  EXPECT_EQ(qvp::getAppIdFromUserAgentString("", nullptr), "");
  EXPECT_EQ(qvp::getAppIdFromUserAgentString("Mozilla/5.0 Firefox/1", nullptr), "Firefox");
}

TEST(BrowserAppNames, MatrixFlagsEveryProductTokenButNotCommentsOrSuffixes) {
  qvp::BrowserUserAgentMatrix matrix;
  matrix.readUserAgent(
      "Mozilla/5.0 (Macintosh; Trident-free) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/119.0 Safari/537.36");
  EXPECT_TRUE(matrix.mozilla);
  EXPECT_TRUE(matrix.chrome);
  EXPECT_TRUE(matrix.safari);
  EXPECT_TRUE(matrix.trident);
  EXPECT_FALSE(matrix.firefox);
  EXPECT_FALSE(matrix.edge);
  EXPECT_FALSE(matrix.opera);
  EXPECT_FALSE(matrix.seaMonkey);
  EXPECT_FALSE(matrix.mattermost);
  EXPECT_FALSE(matrix.skype);
  EXPECT_FALSE(matrix.messenger);

  qvp::BrowserUserAgentMatrix mozillaOnly;
  mozillaOnly.readUserAgent("Mozilla/5.0");
  EXPECT_TRUE(mozillaOnly.mozilla);
  EXPECT_EQ(mozillaOnly.toBrowserAppID("fallback"), "fallback");
}

TEST(BrowserAppNames, WebProxyNamesInOrder) {
  EXPECT_EQ(qvp::getWebProxyAppNames(),
            (std::vector<std::string>{"JavaApplicationStub", "mono-sgen32", "SophosWebIntelligence"}));
}

TEST(BrowserAppNames, WebProxyNameMatchesWholeNameIgnoringCase) {
  struct Case {
    const char* name;
    bool isProxy;
  } cases[] = {
      {"JavaApplicationStub", true},
      {"javaapplicationstub", true},
      {"JAVAAPPLICATIONSTUB", true},
      {"jAvAaPpLiCaTiOnStUb", true},
      {"MONO-SGEN32", true},
      {"sophoswebintelligence", true},
      {"JavaApplication", false},
      {"JavaApplicationStub2", false},
      {"mono-sgen", false},
      {"", false},
      {"Safari", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qvp::isWebProxyAppName(c.name), c.isProxy) << c.name;
  }
}

TEST(BrowserAppNames, MailClientsByUserAgent) {
  struct Case {
    const char* userAgent;
    bool isMail;
  } cases[] = {
      {"Microsoft-MacOutlook/16.78.23102801", true},
      {"MacOutlook/16.0.0 (Intel Mac OS X 10.15)", true},
      {"AppleExchangeWebServices/1.0", true},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:115.0) Gecko/20100101 Thunderbird/115.4.1", true},
      {"Thunderbird", true},
      {"Mozilla/5.0 Thunderbir/1.0", false},
      {"Mozilla/5.0 Thunder/1.0", false},
      {"thunderbird/115.0", false},
      {"microsoft-macoutlook/16.0", false},
      {"Mozilla/5.0 Microsoft-MacOutlook/16.0", false},
      {"Mozilla/5.0 (Macintosh) Safari/605.1.15", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qvp::userAgentIsMailApp(c.userAgent), c.isMail) << c.userAgent;
  }
}

}  // namespace
