#include "src/dlp/cap/network/PartsMd5ScanProvider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dlp/cap/extract/FilterChain.h"
#include "tests/dlp/cap/network/RizezeRequestSupport.h"

// The parts of a multipart upload, each with its MD5, as the filter chain hands
// them to a provider that scans nothing.

namespace {

using rizeze_test::md5Of;

TEST(PartsMd5ScanProvider, AsksForOneLevelWithoutMetadata) {
  const cf::PartsMd5ScanProvider provider;
  const cf::ScanProviderSettings settings = provider.getSettings();
  EXPECT_EQ(settings.maxDepth, 1u);
  EXPECT_FALSE(settings.settings.extractMetadata());
  EXPECT_FALSE(settings.settings.skipFileTypeCheck());
}

TEST(PartsMd5ScanProvider, HashesEveryPartByNameAndIndex) {
  const std::string body = "--sep\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
                           "--sep\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n\r\n"
                           "the file's text\r\n"
                           "--sep\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n"
                           "--sep\r\nContent-Disposition: attachment; filename=\"b.bin\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n"
                           "--sep--\r\n";
  const std::string request =
      rizeze_test::proxyRequest({"Content-Type: multipart/form-data; boundary=sep"}, body);
  cf::PartsMd5ScanProvider provider;
  cf::FilterChain chain;
  EXPECT_EQ(chain.processBytes(request.data(), request.size(), std::string(), 0, provider, true), 0);
  provider.finalizeCurrentPart();

  const auto& parts = provider.parts();
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].index, 1);
  EXPECT_EQ(parts[0].name, "note");
  EXPECT_EQ(parts[0].size, 5u);
  EXPECT_EQ(parts[0].md5, md5Of("hello"));
  EXPECT_EQ(parts[1].index, 2);
  EXPECT_EQ(parts[1].name, "a.txt");
  EXPECT_EQ(parts[1].md5, md5Of("the file's text"));
  // An empty part is a part of size 0.
  EXPECT_EQ(parts[2].index, 3);
  EXPECT_EQ(parts[2].size, 0u);
  EXPECT_EQ(parts[2].md5, md5Of(""));
  // One level only: a Base64 part is hashed as it was sent.
  EXPECT_EQ(parts[3].name, "b.bin");
  EXPECT_EQ(parts[3].md5, md5Of("QUJD"));
}

TEST(PartsMd5ScanProvider, TakesDataBeforeAnyItemAsOnePart) {
  cf::PartsMd5ScanProvider provider;
  cf::FilterChain chain;
  const std::string text = "plain text that holds no parts at all";
  chain.processBytes(text.data(), text.size(), std::string(), 0, provider, true);
  provider.finalizeCurrentPart();
  provider.finalizeCurrentPart();
  ASSERT_EQ(provider.parts().size(), 1u);
  EXPECT_EQ(provider.parts()[0].index, 0);
  EXPECT_GT(provider.parts()[0].size, 0u);
}

TEST(PartsMd5ScanProvider, HandsPartsToItsSinkWithoutKeepingThem) {
  std::vector<std::string> contents;
  for (int i = 0; i < 5000; ++i) contents.push_back("field " + std::to_string(i));
  const std::string request = rizeze_test::proxyRequest({"Content-Type: multipart/form-data; boundary=sep"},
                                                        rizeze_test::formBody(contents, "sep"));
  cf::PartsMd5ScanProvider provider;
  std::vector<cf::PartsMd5ScanProvider::PartHash> seen;
  provider.setPartSink([&seen](cf::PartsMd5ScanProvider::PartHash&& part) { seen.push_back(std::move(part)); });
  cf::FilterChain chain;
  chain.processBytes(request.data(), request.size(), std::string(), 0, provider, true);
  provider.finalizeCurrentPart();
  EXPECT_TRUE(provider.parts().empty());
  ASSERT_EQ(seen.size(), contents.size());
  for (size_t i = 0; i < contents.size(); ++i) {
    EXPECT_EQ(seen[i].index, static_cast<int32_t>(i + 1));
    EXPECT_EQ(seen[i].name, "f" + std::to_string(i));
    EXPECT_EQ(seen[i].md5, md5Of(contents[i]));
  }
}

TEST(PartsMd5ScanProvider, GivesEveryItemTheClipboardType) {
  cf::PartsMd5ScanProvider provider;
  cf::FilterChain chain;
  std::string mime = "application/pdf";
  EXPECT_EQ(provider.getNewItemMimeType("%PDF", 4, chain, mime, cf::FilePropertiesCheckOptions()), 0);
  EXPECT_EQ(mime, "text/x-qvpclipboard");
  EXPECT_EQ(provider.beforeBeginNewItem(chain), 0);
  EXPECT_EQ(provider.scanMetadata("meta", 4, chain), 0);
  EXPECT_TRUE(provider.parts().empty());
}

}  // namespace
