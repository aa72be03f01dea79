#include "src/base/server/SetupJsonRequestParameters.h"

#include <gtest/gtest.h>

#include <string>

#include "src/base/server/QvpServerClient.h"
#include "support/TempRoot.h"

namespace {

using qvp::QvpServerClient;
using qvp::SetupJsonRequestParameters;
using qvp_test::TempRoot;

const char SERVER_URL[] = "https://qvp.example.com/QvpServer/soap";
const long SERVER_PORT = 8443;

struct ServerClient {
  QvpServerClient client{"qvp.example.com", "QvpServer/soap", SERVER_PORT, nullptr};

  ServerClient() { client.setUrl(SERVER_URL); }
};

TEST(SetupJsonRequestParameters, PointsTheClientAtTheAlternativeLogUrl) {
  struct Case {
    const char* alternativeLogUrl;
    const char* verb;
    const char* url;
    long port;
  } cases[] = {
      {"logs.example.com", "QuickLogs", "https://logs.example.com/logApi/QuickLogs", SERVER_PORT},
      {"logs.example.com:9443", "UploadStart", "https://logs.example.com/logApi/UploadStart", 9443},
      {"logs.example.com:9443/", "UploadEnd", "https://logs.example.com/UploadEnd", 9443},
      {"logs.example.com/collect/v2/", "UploadPutPacket", "https://logs.example.com/collect/v2/UploadPutPacket",
       SERVER_PORT},
      {"logs.example.com/collect", "QuickLogs", "https://logs.example.com/collect/QuickLogs", SERVER_PORT},
      {"logs.example.com/", "QuickLogs", "https://logs.example.com/QuickLogs", SERVER_PORT},
      {"https://logs.example.com:9443/collect", "UploadEnd", "https://logs.example.com/collect/UploadEnd", 9443},
      {"http://logs.example.com", "QuickLogs", "http://logs.example.com/logApi/QuickLogs", SERVER_PORT},
      {"http://10.0.0.5:8080/api/", "QuickLogs", "http://10.0.0.5/api/QuickLogs", 8080},
      {"logs.example.com", nullptr, "https://logs.example.com/logApi", SERVER_PORT},
      {"logs.example.com/api/", nullptr, "https://logs.example.com/api/", SERVER_PORT},
      {"logs.example.com/", nullptr, "https://logs.example.com/", SERVER_PORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alternativeLogUrl);
    ServerClient server;
    SetupJsonRequestParameters parameters(c.alternativeLogUrl, c.verb, server.client);
    EXPECT_TRUE(parameters.shouldMakeJsonRequest());
    EXPECT_EQ(server.client.url(), c.url);
    EXPECT_EQ(server.client.port(), c.port);
  }
}

TEST(SetupJsonRequestParameters, RestoresTheClientAfterTheRequest) {
  ServerClient server;
  {
    SetupJsonRequestParameters parameters("http://logs.example.com:9443/collect", "UploadStart", server.client);
    ASSERT_EQ(server.client.url(), "http://logs.example.com/collect/UploadStart");
    ASSERT_EQ(server.client.port(), 9443);
  }
  EXPECT_EQ(server.client.url(), SERVER_URL);
  EXPECT_EQ(server.client.port(), SERVER_PORT);
}

// A URL changed while the request ran is not kept either: the client goes back
// to what it had before.
TEST(SetupJsonRequestParameters, RestoresTheSavedUrlWhateverHappenedMeanwhile) {
  ServerClient server;
  {
    SetupJsonRequestParameters parameters("logs.example.com", "QuickLogs", server.client);
    server.client.setUrl("https://elsewhere.example.com/x");
    server.client.setPort(1);
  }
  EXPECT_EQ(server.client.url(), SERVER_URL);
  EXPECT_EQ(server.client.port(), SERVER_PORT);
}

TEST(SetupJsonRequestParameters, RefusesAUrlWithoutHost) {
  const char* refused[] = {":8080/x", ":8080", "", "https://", "https://:9443/collect", "/logApi"};
  for (const char* alternativeLogUrl : refused) {
    SCOPED_TRACE(alternativeLogUrl);
    TempRoot root;
    root.enableLog();
    ServerClient server;
    {
      SetupJsonRequestParameters parameters(alternativeLogUrl, "QuickLogs", server.client);
      EXPECT_FALSE(parameters.shouldMakeJsonRequest());
      EXPECT_EQ(server.client.url(), SERVER_URL);
      EXPECT_EQ(server.client.port(), SERVER_PORT);
    }
    EXPECT_EQ(server.client.url(), SERVER_URL);
    EXPECT_EQ(server.client.port(), SERVER_PORT);
    const std::string line = std::string("ERROR  Failed to parse log URL: '") + alternativeLogUrl + "'";
    EXPECT_NE(root.logText().find(line), std::string::npos) << root.logText();
  }
}

TEST(SetupJsonRequestParameters, LogsNothingForAUsableUrl) {
  TempRoot root;
  root.enableLog();
  ServerClient server;
  SetupJsonRequestParameters parameters("logs.example.com", "QuickLogs", server.client);
  EXPECT_EQ(root.logText().find("Failed to parse log URL"), std::string::npos);
}

}  // namespace
