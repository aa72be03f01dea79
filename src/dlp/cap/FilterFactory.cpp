#include "src/dlp/cap/FilterFactory.h"

#include "src/dlp/cap/Base64Filter.h"
#include "src/dlp/cap/GzipFilter.h"
#include "src/dlp/cap/StringsFilter.h"
#include "src/dlp/cap/TarFilter.h"
#include "src/dlp/cap/TextEncodingFilter.h"

namespace cf {

std::unique_ptr<DataFilter> makeDefaultFilter(const FilterSettings& settings) {
  return std::make_unique<StringsFilter>(settings);
}

// The first rule that applies decides. Documents and archives whose readers sit
// between the length rule and the text rule (PDF, ZIP, RAR, markup, OLE, RTF,
// multipart messages) and e-mail messages (after tar) join this list in that order
// as their filters are added.
std::unique_ptr<DataFilter> createFilterForContent(const char* data, size_t len, const std::string& mime,
                                                   const std::string& itemName, DataFilter* parent,
                                                   const FilterSettings& settings, const FilterChainState* state) {
  if (parent != nullptr) {
    std::unique_ptr<DataFilter> chosen = parent->makeChildFilter(data, len, mime, itemName, settings, state);
    if (chosen) return chosen;
  }
  if (state != nullptr && state->base64Content()) return std::make_unique<Base64Filter>(settings);
  if (len < 4) return nullptr;

  if (std::unique_ptr<DataFilter> text = tryMakeTextEncodingFilter(data, len, mime.c_str(), settings)) return text;
  if (isGzipCompressedContent(data, len, mime.c_str())) return std::make_unique<GzipFilter>(settings);
  if (isTarArchive(data, len, mime.c_str())) return std::make_unique<TarFilter>(settings);
  return std::make_unique<StringsFilter>(settings);
}

}  // namespace cf
