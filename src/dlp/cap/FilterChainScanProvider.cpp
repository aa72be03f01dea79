#include "src/dlp/cap/FilterChainScanProvider.h"

#include <utility>

#include "src/dlp/cap/FileProperties.h"
#include "src/dlp/cap/extract/DataFilter.h"
#include "src/dlp/cap/extract/FilterChain.h"
#include "src/dlp/cap/IgnoredMimeTypes.h"
#include "src/dlp/cap/OfficeXmlParts.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/util/Logger.h"

namespace cf {

namespace {

// Document types whose first extracted text is typed once more: their text may be
// a file of a blocked type that the document merely wraps.
bool retypesFirstText(const std::string& documentMimeType) {
  return documentMimeType == "application/pdf" || documentMimeType == "application/msword" ||
         documentMimeType == "application/vnd.ms-powerpoint";
}

bool isUtf8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The type of a short text field, which is not looked at.
const char SMALL_FIELD_MIME_TYPE[] = "text/plain";

}  // namespace

FilterChainScanProvider::FilterChainScanProvider(ScanContext& context, const ScannerConfig& configuration)
    : context_(context), configuration_(configuration) {}

ScanProviderSettings FilterChainScanProvider::getSettings() const {
  // The options of the load the scan runs under, not those of a newer one.
  const std::shared_ptr<const LoadedPolicies> loaded = configuration_.loadedPoliciesOf(context_);
  ScanProviderSettings result;
  const unsigned configured = loaded->maxRecursionLevel;
  if (configured == 0) {
    result.maxDepth = DEFAULT_MAX_DEPTH;
  } else {
    result.maxDepth = configured > MAX_DEPTH_LIMIT ? MAX_DEPTH_LIMIT : configured;
  }
  result.settings =
      loaded->metadataExtraction ? FilterSettings(FilterSettings::EXTRACT_METADATA) : FilterSettings();
  return result;
}

int FilterChainScanProvider::beforeBeginNewItem(const FilterChain& chain) {
  carried_.clear();
  context_.itemName = chain.getCurrentItemName("//");
  smallField_ = false;
  const DataFilter* announcing =
      chain.currentState().level < chain.depth() ? chain.filterAt(chain.currentState().level) : nullptr;
  textField_ = joinFields_ && announcing != nullptr && announcing->itemIsTextField() &&
               !chain.currentState().base64Content();
  if (textField_) {
    const std::string& name = announcing->itemName();
    return joinField(name.data(), name.size()) ? 1 : 0;
  }
  return scanFileName(context_.itemName, context_, configuration_) == 1 ? 1 : 0;
}

int FilterChainScanProvider::getNewItemMimeType(const char* data, size_t len, const FilterChain&, std::string& mime,
                                                FilePropertiesCheckOptions options) {
  bool blocked = false;
  smallField_ = textField_ && len < SMALL_FIELD_SIZE;
  if (smallField_ && fieldRulesChecked_) {
    // The location, size and type rules judged the first field; a field's
    // name alone may still be a black-listed one. Its value is text.
    blocked = options.blacklistedNames != 0 && configuration_.checkBlacklistedFilenames(context_);
  } else {
    blocked = checkFileProperties(data, len, context_, configuration_, options);
    fieldRulesChecked_ = fieldRulesChecked_ || smallField_;
  }
  if (smallField_) context_.mimeType = SMALL_FIELD_MIME_TYPE;
  mime = context_.mimeType;
  if (context_.whitelisted) {
    skipContent_ = true;
  } else {
    const auto ignored = configuration_.getIgnoredMimes(context_);
    skipContent_ = ignored != nullptr && !ignored->shouldScanMimeType(context_.mimeType);
  }
  return blocked ? 1 : 0;
}

int FilterChainScanProvider::afterBeginNewItem(const FilterChain& chain, const FilterSettings& settings) {
  if (settings.skipFileTypeCheck() || context_.whitelisted) return 0;

  const std::string path = chain.getCurrentItemName("*");
  const size_t star = path.rfind('*');
  const std::string leaf = star == std::string::npos ? path : path.substr(star + 1);
  if (isOfficePackagePart(leaf)) return 0;
  if (isOfficeXmlFile(leaf.c_str(), leaf.size(), context_.mimeType, context_.documentMimeType)) return 0;

  // A file attached to an e-mail body held in memory may have no name at all.
  if (context_.notAFile && context_.emailInfo != nullptr && chain.getCurrentItemName("//").empty()) {
    QLOG_DEBUG("Skipping file type check for email content file without filename");
    return 0;
  }
  return configuration_.shouldBlockMimeType(context_) ? 1 : 0;
}

int FilterChainScanProvider::scanData(const char* data, size_t len, const FilterChain& chain) {
  if (len == 0 || skipContent_) return 0;
  if (smallField_) return joinField(data, len) ? 1 : 0;
  if (scanAfterCarriedBytes(data, len)) return 1;
  if (firstData_ && retypesFirstText(context_.documentMimeType)) return recheckDocumentType(data, len, chain);
  return 0;
}

bool FilterChainScanProvider::scanAfterCarriedBytes(const char* data, size_t len) {
  const char* text = data;
  size_t textLength = len;
  if (!carried_.empty()) {
    // Framed as the chain frames every chunk.
    textLength = carried_.size() + len;
    joined_.assign(FilterChain::LEAD_BYTES, ' ');
    joined_.insert(joined_.end(), carried_.begin(), carried_.end());
    joined_.insert(joined_.end(), data, data + len);
    joined_.resize(joined_.size() + FilterChain::TRAILER_BYTES);
    FilterChain::writeTrailer(joined_.data() + FilterChain::LEAD_BYTES, textLength);
    text = joined_.data() + FilterChain::LEAD_BYTES;
  }
  context_.carriedBytes = carried_.size();
  const bool blocked = scanBuffer(text, textLength, configuration_, context_);
  context_.carriedBytes = 0;

  // Carried from a character's start, so the next search sees no broken UTF-8.
  size_t keep = textLength < CARRIED_BYTES ? textLength : CARRIED_BYTES;
  while (keep > 0 && isUtf8Continuation(text[textLength - keep])) --keep;
  carried_.assign(text + textLength - keep, keep);
  return blocked;
}

int FilterChainScanProvider::recheckDocumentType(const char* data, size_t len, const FilterChain& chain) {
  firstData_ = false;
  const std::string savedName = context_.itemName;
  // The text of "word/document.xml" is typed as the document "word/document".
  constexpr size_t XML_SUFFIX = 4;
  if (context_.itemName.size() > XML_SUFFIX &&
      context_.itemName.compare(context_.itemName.size() - XML_SUFFIX, XML_SUFFIX, ".xml") == 0) {
    context_.itemName.resize(context_.itemName.size() - XML_SUFFIX);
  }
  FilePropertiesCheckOptions onlyFileType;
  onlyFileType.blockedFileType = 1;
  std::string scratch;
  if (getNewItemMimeType(data, len, chain, scratch, onlyFileType) == 1) return 1;
  context_.itemName = savedName;
  return 0;
}

int FilterChainScanProvider::scanMetadata(const char* data, size_t len, const FilterChain&) {
  if (skipContent_) return 0;
  context_.inMetadata = true;
  const bool blocked = scanBuffer(data, len, configuration_, context_);
  context_.inMetadata = false;
  return blocked ? 1 : 0;
}

bool FilterChainScanProvider::joinField(const char* data, size_t len) {
  if (!joinedFields_.empty() && joinedFields_.size() + len + 1 > FilterChain::CHUNK_SIZE &&
      flushJoinedFields() == 1) {
    return true;
  }
  joinedFields_.append(data, len);
  // A line of its own: no finding joins the end of one field to the next.
  joinedFields_ += '\n';
  return joinedFields_.size() >= FilterChain::CHUNK_SIZE && flushJoinedFields() == 1;
}

int FilterChainScanProvider::flushJoinedFields() {
  if (joinedFields_.empty()) return 0;
  // Framed as the chain frames every chunk.
  joined_.assign(FilterChain::LEAD_BYTES, ' ');
  joined_.insert(joined_.end(), joinedFields_.begin(), joinedFields_.end());
  joined_.resize(joined_.size() + FilterChain::TRAILER_BYTES);
  const size_t length = joinedFields_.size();
  FilterChain::writeTrailer(joined_.data() + FilterChain::LEAD_BYTES, length);
  joinedFields_.clear();
  // The fields are the upload's own text, found under its name.
  const std::string itemName = std::move(context_.itemName);
  context_.itemName.clear();
  context_.carriedBytes = 0;
  const bool blocked = scanBuffer(joined_.data() + FilterChain::LEAD_BYTES, length, configuration_, context_);
  context_.itemName = itemName;
  return blocked ? 1 : 0;
}

void FilterChainScanProvider::scanCutShort(const std::string& reason, const FilterChain&) {
  context_.markIncomplete(reason);
}

}  // namespace cf
