#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "src/dlp/cap/extract/FilePropertiesCheckOptions.h"
#include "src/dlp/cap/extract/FilterSettings.h"

namespace cf {

class FilterChain;

// What a provider asks of the chain for one stream: how many levels of filters may
// be stacked, and the settings every filter gets.
struct ScanProviderSettings {
  uint32_t maxDepth = 5;
  FilterSettings settings;
};

// The consumer of a filter chain: it receives the text chunks, the metadata and the
// start of every embedded item. Every int result of 1 stops the chain (the content
// is to be blocked, or scanning ends); any other value lets it go on.
class ScanProviderInterface {
 public:
  virtual ~ScanProviderInterface() = default;

  virtual int beforeBeginNewItem(const FilterChain& chain) = 0;
  // Runs the file-level checks on the first chunk of a new item and gives its MIME
  // type in `mime`.
  virtual int getNewItemMimeType(const char* data, size_t len, const FilterChain& chain, std::string& mime,
                                 FilePropertiesCheckOptions options) = 0;
  virtual int afterBeginNewItem(const FilterChain& chain, const FilterSettings& settings) = 0;
  virtual int scanData(const char* data, size_t len, const FilterChain& chain) = 0;
  virtual int scanMetadata(const char* data, size_t len, const FilterChain& chain) = 0;
  virtual ScanProviderSettings getSettings() const = 0;
  // A filter left content unread; `reason` names the item and the cause. The scan
  // goes on with what can be read. Nothing by default.
  virtual void scanCutShort(const std::string& /*reason*/, const FilterChain& /*chain*/) {}
};

}  // namespace cf
