#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/ScanProviderInterface.h"
#include "src/util/Md5.h"

namespace cf {

// A consumer of a filter chain that scans nothing: it takes the MD5 of each MIME
// part of a multipart upload, so that a part holding a file the discovery cache
// knows can be recognised. The chain runs one level only (the parts are not
// opened further) without metadata.
class PartsMd5ScanProvider : public ScanProviderInterface {
 public:
  struct PartHash {
    // The number of items begun when the part was.
    int32_t index = 0;
    uint32_t size = 0;
    // The part's name in the chain, levels joined by "//".
    std::string name;
    // Lower-case hexadecimal.
    std::string md5;
    // A text field of a form: no file name, a text type or none.
    bool textField = false;
  };

  int beforeBeginNewItem(const FilterChain& chain) override;
  // Every part is plain data to this provider: its type is not looked at.
  int getNewItemMimeType(const char* data, size_t len, const FilterChain& chain, std::string& mime,
                         FilePropertiesCheckOptions options) override;
  int afterBeginNewItem(const FilterChain& chain, const FilterSettings& settings) override;
  int scanData(const char* data, size_t len, const FilterChain& chain) override;
  int scanMetadata(const char* data, size_t len, const FilterChain& chain) override;
  ScanProviderSettings getSettings() const override;

  // Closes the open part, when there is one, and records its hash.
  void finalizeCurrentPart();

  // One entry per finished part, in body order (none while a sink is set).
  const std::vector<PartHash>& parts() const { return parts_; }

  // Hands every finished part to `sink` as it finishes instead of keeping it, so
  // that a body of millions of tiny parts takes no memory per part.
  using PartSink = std::function<void(PartHash&& part)>;
  void setPartSink(PartSink sink) { sink_ = std::move(sink); }

 private:
  void openPart(const FilterChain& chain);

  qvp::Md5 md_;
  std::vector<PartHash> parts_;
  PartSink sink_;
  std::string partName_;
  int32_t partIndex_ = 0;
  // Counted in 64 bits so that a part above 4 GiB cannot wrap to look small; the
  // record keeps 32 bits, saturated.
  uint64_t partSize_ = 0;
  bool inPart_ = false;
  bool partIsTextField_ = false;
};

}  // namespace cf
