#include "src/dlp/cap/network/PartsMd5ScanProvider.h"

#include <limits>

#include "src/dlp/cap/extract/DataFilter.h"
#include "src/dlp/cap/extract/FilterChain.h"
#include "src/dlp/cap/extract/TextEncodingFilter.h"

namespace cf {

namespace {

// The parts themselves, as the multipart filter hands them on: one level, and no
// document properties to read.
constexpr uint32_t PART_DEPTH = 1;

}  // namespace

int PartsMd5ScanProvider::beforeBeginNewItem(const FilterChain& /*chain*/) { return 0; }

int PartsMd5ScanProvider::getNewItemMimeType(const char* /*data*/, size_t /*len*/, const FilterChain& /*chain*/,
                                             std::string& mime, FilePropertiesCheckOptions /*options*/) {
  mime = CLIPBOARD_MIME_TYPE;
  return 0;
}

int PartsMd5ScanProvider::afterBeginNewItem(const FilterChain& chain, const FilterSettings& /*settings*/) {
  finalizeCurrentPart();
  ++partIndex_;
  openPart(chain);
  return 0;
}

int PartsMd5ScanProvider::scanData(const char* data, size_t len, const FilterChain& chain) {
  if (len == 0) return 0;
  if (!inPart_) openPart(chain);
  partSize_ += len;
  md_.update(data, len);
  return 0;
}

int PartsMd5ScanProvider::scanMetadata(const char* /*data*/, size_t /*len*/, const FilterChain& /*chain*/) {
  return 0;
}

ScanProviderSettings PartsMd5ScanProvider::getSettings() const {
  ScanProviderSettings wanted;
  wanted.maxDepth = PART_DEPTH;
  wanted.settings = FilterSettings();
  return wanted;
}

void PartsMd5ScanProvider::openPart(const FilterChain& chain) {
  inPart_ = true;
  partName_ = chain.getCurrentItemName("//");
  const uint32_t level = chain.currentState().level;
  partIsTextField_ = level < chain.depth() && chain.filterAt(level) != nullptr &&
                     chain.filterAt(level)->itemIsTextField() && !chain.currentState().base64Content();
}

void PartsMd5ScanProvider::finalizeCurrentPart() {
  if (!inPart_) return;
  PartHash part;
  md_.finalize(part.md5, true);
  md_.reset();
  part.index = partIndex_;
  constexpr uint64_t LARGEST = std::numeric_limits<uint32_t>::max();
  part.size = static_cast<uint32_t>(partSize_ < LARGEST ? partSize_ : LARGEST);
  part.name = partName_;
  part.textField = partIsTextField_;
  partSize_ = 0;
  inPart_ = false;
  if (sink_) {
    sink_(std::move(part));
  } else {
    parts_.push_back(std::move(part));
  }
}

}  // namespace cf
