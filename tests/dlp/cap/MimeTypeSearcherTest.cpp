#include "src/dlp/cap/MimeTypeSearcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "src/dlp/cap/ProgrammingTypes.h"
#include "support/TempRoot.h"

namespace {

using cf::MimeTypeSearcher;
using cf::PolicySet;
using cf::ScannerPolicy;
using Policy = std::shared_ptr<const ScannerPolicy>;

Policy makePolicy(const std::string& name) { return std::make_shared<ScannerPolicy>(name.c_str()); }

// The policies `searcher` gives for `mime`, in order; empty when none.
std::vector<Policy> policiesFor(const MimeTypeSearcher& searcher, const std::string& mime) {
  const PolicySet* found = searcher.matchMimeType(mime);
  return found == nullptr ? std::vector<Policy>() : std::vector<Policy>(found->begin(), found->end());
}

TEST(MimeTypeSearcher, PoliciesMonitoringTheSameTypeShareOneRegistration) {
  const Policy first = makePolicy("first");
  const Policy second = makePolicy("second");
  MimeTypeSearcher searcher;
  searcher.addString("application/pdf", first);
  searcher.addString("application/zip", first);
  searcher.addString("application/pdf", second);
  searcher.addString("application/zip", second);
  searcher.addString("image/png", second);
  searcher.addString("image/png", first);
  searcher.buildIndex();

  EXPECT_EQ(std::vector<Policy>({first, second}), policiesFor(searcher, "application/pdf"));
  EXPECT_EQ(std::vector<Policy>({second, first}), policiesFor(searcher, "image/png"));
  EXPECT_EQ(searcher.matchMimeType("application/pdf"), searcher.matchMimeType("application/zip"))
      << "the same policies in the same order share one stored list";
  EXPECT_NE(searcher.matchMimeType("application/pdf"), searcher.matchMimeType("image/png"));
  EXPECT_EQ(2u, searcher.policyListCount());
}

TEST(MimeTypeSearcher, ARepeatedRegistrationRepeatsThePolicy) {
  const Policy policy = makePolicy("p");
  MimeTypeSearcher searcher;
  searcher.addString("application/pdf", policy);
  searcher.addString("application/pdf", policy);
  searcher.buildIndex();
  EXPECT_EQ(std::vector<Policy>({policy, policy}), policiesFor(searcher, "application/pdf"));
}

TEST(MimeTypeSearcher, OnlyTheWholeRegisteredTypeMatches) {
  const Policy policy = makePolicy("p");
  MimeTypeSearcher searcher;
  EXPECT_EQ(nullptr, searcher.matchMimeType("image/png")) << "empty index";
  searcher.addString("image/png2", policy);
  searcher.addString("application/vnd.ms-excel", policy);
  searcher.buildIndex();

  for (const char* mime : {"image/png", "image/png22", "image/", "image", "", "Image/png2", "application/vnd.ms",
                           "application/vnd.ms-excel.sheet", "application/vnd.ms-excel\n"}) {
    EXPECT_EQ(nullptr, searcher.matchMimeType(mime)) << mime;
  }
  EXPECT_EQ(std::vector<Policy>({policy}), policiesFor(searcher, "image/png2"));
  EXPECT_EQ(nullptr, searcher.matchMimeType(std::string("image/png2\0", 11))) << "a NUL is not the end of the type";
}

TEST(MimeTypeSearcher, SourceCodeCountsAsPlainTextWhileNoPolicyMonitorsSourceCode) {
  const Policy text = makePolicy("text");
  const Policy code = makePolicy("code");
  MimeTypeSearcher searcher;
  searcher.addString("text/plain", text);
  searcher.buildIndex();
  EXPECT_EQ(0u, searcher.programmingCount());
  for (std::string_view type : cf::PROGRAMMING_TYPES) {
    const std::string mime = "text/" + std::string(type);
    EXPECT_EQ(std::vector<Policy>({text}), policiesFor(searcher, mime)) << mime;
  }
  EXPECT_EQ(nullptr, searcher.matchMimeType("text/html")) << "not source code";
  EXPECT_EQ(nullptr, searcher.matchMimeType("application/x-c")) << "not a text type";

  searcher.clear();
  searcher.addString("text/plain", text);
  searcher.addString("text/x-c", code);
  searcher.buildIndex();
  EXPECT_EQ(1u, searcher.programmingCount());
  EXPECT_EQ(nullptr, searcher.matchMimeType("text/x-python"));
  EXPECT_EQ(std::vector<Policy>({code}), policiesFor(searcher, "text/x-c"));
  EXPECT_EQ(std::vector<Policy>({text}), policiesFor(searcher, "text/plain"));
}

TEST(MimeTypeSearcher, CountsEveryProgrammingTypeRegistered) {
  const Policy policy = makePolicy("p");
  MimeTypeSearcher searcher;
  for (const char* mime : {"text/x-powershell", "text/x-vbs", "text/x-R", "text/css", "text/x-r", "text/plain",
                           "application/javascript", "text/x-c/extra"}) {
    searcher.addString(mime, policy);
  }
  searcher.buildIndex();
  EXPECT_EQ(4u, searcher.programmingCount());
}

TEST(MimeTypeSearcher, ProgrammingTypesAreRecognisedByTheirExactName) {
  EXPECT_EQ(30u, cf::PROGRAMMING_TYPES.size());
  EXPECT_TRUE(std::is_sorted(cf::PROGRAMMING_TYPES.begin(), cf::PROGRAMMING_TYPES.end()));
  const struct {
    const char* mime;
    bool programming;
  } cases[] = {
      {"text/css", true},        {"text/javascript", true},    {"text/x-R", true},      {"text/x-c", true},
      {"text/x-c++", true},      {"text/x-c-header", true},    {"text/x-vbs", true},    {"text/x-powershell", true},
      {"text/x-msdos-batch", true}, {"text/x-r", false},       {"text/x-C", false},     {"text/x-c ", false},
      {"text/plain", false},     {"text/", false},             {"text", false},         {"application/x-c", false},
      {"TEXT/x-c", false},       {"text/x-", false},           {"", false},             {"text/x-vbscript", false},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(item.programming, cf::isProgrammingTextType(item.mime)) << item.mime;
  }
}

TEST(MimeTypeSearcher, FindsEveryTypeOfALargeIndexInAnyRegistrationOrder) {
  std::vector<std::string> types;
  for (const char* major : {"application", "audio", "image", "text", "video"}) {
    for (int i = 0; i < 120; ++i) types.push_back(std::string(major) + "/x-type" + std::to_string(i));
  }
  std::vector<Policy> policies;
  for (int i = 0; i < 7; ++i) policies.push_back(makePolicy("p" + std::to_string(i)));

  std::vector<std::string> sorted = types;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> shuffled = types;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  for (const std::vector<std::string>* order : {&sorted, &shuffled}) {
    MimeTypeSearcher searcher;
    for (const std::string& mime : *order) {
      const std::size_t key = std::hash<std::string>()(mime);
      searcher.addString(mime, policies[key % policies.size()]);
      searcher.addString(mime, policies[(key / 7) % policies.size()]);
    }
    searcher.buildIndex();
    for (const std::string& mime : types) {
      const std::size_t key = std::hash<std::string>()(mime);
      ASSERT_EQ(std::vector<Policy>({policies[key % policies.size()], policies[(key / 7) % policies.size()]}),
                policiesFor(searcher, mime))
          << mime;
      ASSERT_EQ(nullptr, searcher.matchMimeType(mime + "-")) << mime;
    }
    EXPECT_LE(searcher.policyListCount(), policies.size() * policies.size());
  }
}

TEST(MimeTypeSearcher, ABareMajorTypeAppliesToTheTypesWithoutAnEntryOfTheirOwn) {
  const Policy allText = makePolicy("all text");
  const Policy html = makePolicy("html");
  MimeTypeSearcher searcher;
  searcher.addString("text", allText);
  searcher.addString("text/html", html);
  searcher.buildIndex();

  EXPECT_EQ(std::vector<Policy>({allText}), policiesFor(searcher, "text/rtf"));
  EXPECT_EQ(std::vector<Policy>({allText}), policiesFor(searcher, "text"));
  EXPECT_EQ(std::vector<Policy>({allText}), policiesFor(searcher, "text/x-python")) << "as text/plain";
  EXPECT_EQ(std::vector<Policy>({html}), policiesFor(searcher, "text/html")) << "the exact entry wins";
  EXPECT_EQ(nullptr, searcher.matchMimeType("textile/plain"));
  EXPECT_EQ(nullptr, searcher.matchMimeType("tex/plain"));
  EXPECT_EQ(nullptr, searcher.matchMimeType("/text"));
  EXPECT_EQ(nullptr, searcher.matchMimeType("application/pdf"));
}

TEST(MimeTypeSearcher, BuildingWithoutRegistrationsLeavesAnEmptyIndex) {
  qvp_test::TempRoot root;
  root.enableLog();
  const Policy policy = makePolicy("p");
  MimeTypeSearcher searcher;
  searcher.buildIndex();
  EXPECT_EQ(0u, searcher.nodeCount());
  EXPECT_EQ(nullptr, searcher.matchMimeType("text/plain"));
  EXPECT_NE(std::string::npos, root.logText().find("0 file types are monitored, programming: 0, tree nodes count is: 0"))
      << root.logText();

  searcher.addString("text/plain", policy);
  searcher.addString("text/x-c", policy);
  searcher.buildIndex();
  EXPECT_NE(std::string::npos, root.logText().find("2 file types are monitored, programming: 1, tree nodes count is: "
                                                   + std::to_string(searcher.nodeCount())));
  EXPECT_NE(nullptr, searcher.matchMimeType("text/plain"));

  searcher.buildIndex();
  EXPECT_EQ(nullptr, searcher.matchMimeType("text/plain")) << "the registrations went with the last build";
  EXPECT_EQ(0u, searcher.nodeCount());
}

TEST(MimeTypeSearcher, ClearForgetsRegistrationsIndexAndPolicyLists) {
  const Policy policy = makePolicy("p");
  MimeTypeSearcher searcher;
  searcher.addString("text/x-c", policy);
  searcher.buildIndex();
  searcher.addString("application/pdf", policy);
  searcher.clear();
  EXPECT_EQ(0u, searcher.nodeCount());
  EXPECT_EQ(0u, searcher.policyListCount());
  EXPECT_EQ(0u, searcher.programmingCount());
  EXPECT_EQ(nullptr, searcher.matchMimeType("text/x-c"));

  searcher.addString("text/plain", policy);
  searcher.buildIndex();
  EXPECT_EQ(nullptr, searcher.matchMimeType("application/pdf")) << "registration made before clear";
  EXPECT_EQ(std::vector<Policy>({policy}), policiesFor(searcher, "text/x-c")) << "no programming type any more";
}

}  // namespace
