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

// Content a filter left unread marks the context; the first reason stays, and
// the provider's answers are not changed by it.
TEST(FilterChainScanProvider, ContentLeftUnreadMarksTheContextWithTheFirstReason) {
  ProviderScan scan;
  EXPECT_FALSE(scan.context->incomplete);
  EXPECT_TRUE(scan.context->incompleteReason.empty());
  scan.provider->scanCutShort("outer.zip: member 'a.bin': more than 100 times its compressed size", scan.chain);
  scan.provider->scanCutShort("the expansion budget of 4096 bytes is spent", scan.chain);
  EXPECT_TRUE(scan.context->incomplete);
  EXPECT_EQ(scan.context->incompleteReason, "outer.zip: member 'a.bin': more than 100 times its compressed size");

  const std::string text = std::string("    card ") + VISA + "    " + std::string(4, '\0');
  EXPECT_EQ(1, scan.provider->scanData(text.data() + 4, text.size() - 12, scan.chain)) << "still blocks a finding";
  const cf::ScanContext copy = *scan.context;
  EXPECT_TRUE(copy.incomplete) << "a continuation keeps the flag";
  EXPECT_EQ(copy.incompleteReason, scan.context->incompleteReason);
}

}  // namespace
