#include "src/dlp/cap/FilterChainScanProvider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "RecordedThreat.h"
#include "StoreServices.h"
#include "src/dlp/cap/FilterChain.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "support/TempRoot.h"

namespace {

using cf::ScannerPolicy;

constexpr char VISA[] = "4111111111111111";

// The provider over a private root, a configuration with one policy that blocks
// Visa cards, and a context recording every report; streams are fed through a
// real filter chain.
class ProviderScan {
 public:
  ProviderScan() : config(&services), policy(std::make_shared<ScannerPolicy>("Finance")) {
    policy->setPolicyAction(cf::CONFIG_ACTION_BLOCK);
    policy->setScanCc(ScannerPolicy::VISA);
    config.installPolicies({{policy, ""}});
    context = std::make_unique<cf::ScanContext>(root.dir() + "/scanned", cf::PolicySet{policy}, &config,
                                                cf::FILE_OPERATION_TRANSFER, qvp_test::recordThreat, &reports,
                                                &services, cf::ProcessInfo("Finder"), nullptr, nullptr);
    provider = std::make_unique<cf::FilterChainScanProvider>(*context, config);
  }

  // The policy also blocks every text and application type, whatever an
  // embedded item turns out to be.
  void blockFileTypes() {
    policy->applyContentActions([](const char* contentKey, const char* entryKey) -> const char* {
      return entryKey == nullptr && std::strcmp(contentKey, "file-type") == 0 ? "1" : nullptr;
    });
    config.loadContentTypeSettings({{"text/*", cf::CONFIG_ACTION_BLOCK}, {"application/*", cf::CONFIG_ACTION_BLOCK}},
                                   policy);
    config.buildIndexes();
  }

  // Feeds the file `name` made under the root, in the engine's 256 KiB reads.
  int feedFile(const std::string& name) {
    const std::string bytes = filter_test::readFile(root.dir() + "/" + name);
    return filter_test::feed(chain, *provider, bytes, filter_test::sniffMime(bytes.data(), bytes.size()),
                             256 * 1024);
  }

  qvp_test::TempRoot root;
  qvp_test::StoreServices services;
  cf::ScannerConfig config;
  std::shared_ptr<ScannerPolicy> policy;
  std::vector<qvp_test::RecordedThreat> reports;
  std::unique_ptr<cf::ScanContext> context;
  std::unique_ptr<cf::FilterChainScanProvider> provider;
  cf::FilterChain chain;
};

TEST(FilterChainScanProvider, DefaultSettingsNestFiveLevelsAndExtractMetadata) {
  ProviderScan scan;
  const cf::ScanProviderSettings settings = scan.provider->getSettings();
  EXPECT_EQ(5u, settings.maxDepth);
  EXPECT_TRUE(settings.settings.extractMetadata());
  EXPECT_FALSE(settings.settings.skipFileTypeCheck());
}

// A depth of 0 or less means none was given and nests the default five levels;
// a depth above eight is held to eight.
TEST(FilterChainScanProvider, NestingDepthIsReadFromTheOptionsStore) {
  const struct {
    int configured;
    unsigned expected;
  } cases[] = {{-3, 5}, {-1, 5}, {0, 5}, {1, 1}, {8, 8}, {12, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    ProviderScan scan;
    scan.services.store.setOptionInt("cap.text_extractor_max_recursion_level", c.configured, false);
    // The options are read by every load, one that finds no policy file too.
    EXPECT_FALSE(scan.config.loadConfig((scan.root.dir() + "/missing.db").c_str(), false, nullptr));
    EXPECT_EQ(c.expected, scan.provider->getSettings().maxDepth);
  }
}

TEST(FilterChainScanProvider, TextChunksReachTheBufferScan) {
  ProviderScan scan;
  filter_test::writeFile(scan.root.dir() + "/a.txt", std::string("before ") + VISA + " after\n");
  ASSERT_TRUE(filter_test::shell(scan.root.dir(), "gzip -k a.txt"));
  EXPECT_EQ(1, scan.feedFile("a.txt.gz"));
  ASSERT_EQ(1u, scan.reports.size());
  EXPECT_EQ(VISA, scan.reports[0].text);
}

// Each embedded item's name is scanned like text, before its content is read.
TEST(FilterChainScanProvider, ItemNameIsScannedBeforeItsContent) {
  ProviderScan scan;
  const std::string member = std::string(VISA) + ".txt";
  filter_test::writeFile(scan.root.dir() + "/" + member, "nothing to see here\n");
  ASSERT_TRUE(filter_test::shell(scan.root.dir(), "tar -cf names.tar " + member));
  EXPECT_EQ(1, scan.feedFile("names.tar"));
  ASSERT_EQ(1u, scan.reports.size());
  EXPECT_EQ(VISA, scan.reports[0].text);
  EXPECT_EQ(member, scan.context->itemName);
}

TEST(FilterChainScanProvider, MetadataIsScannedAndTheMetadataFlagClearedAfterwards) {
  ProviderScan scan;
  const std::string text = std::string("    author ") + VISA + "    " + std::string(4, '\0');
  EXPECT_EQ(1, scan.provider->scanMetadata(text.data() + 4, text.size() - 12, scan.chain));
  EXPECT_FALSE(scan.context->inMetadata);
  EXPECT_EQ(1u, scan.reports.size());
}

// With a policy that blocks the type of embedded files, every member is blocked
// except the internal parts of an Office package.
TEST(FilterChainScanProvider, BlockedTypeSparesOfficePackageParts) {
  struct Case {
    const char* script;
    const char* archive;
    int result;
  };
  const Case cases[] = {
      {"mkdir -p pkg/_rels && echo '<Types/>' > 'pkg/[Content_Types].xml' && echo '<r/>' > pkg/_rels/.rels && "
       "(cd pkg && tar -cf ../package.tar '[Content_Types].xml' _rels/.rels)",
       "package.tar", 0},
      {"echo 'plain words' > notes.txt && tar -cf notes.tar notes.txt", "notes.tar", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    ProviderScan scan;
    scan.blockFileTypes();
    ASSERT_TRUE(filter_test::shell(scan.root.dir(), c.script));
    EXPECT_EQ(c.result, scan.feedFile(c.archive));
  }
}

}  // namespace
