#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/ScanProviderInterface.h"

namespace cf {

class ScanContext;
class ScannerConfig;

// The engine's consumer of a filter chain: every text chunk and every piece of
// metadata goes to the buffer scan, and every embedded item gets the file-level
// checks, a scan of its name and the blocked-type check (internal parts of Office
// documents excepted). Every result of 1 means the content is to be blocked, and
// stops the chain at every level. Whether a finding is found does not depend on
// where a chunk ends: the end of each chunk of an item is searched again with the
// start of the item's next chunk.
class FilterChainScanProvider : public ScanProviderInterface {
 public:
  // Deepest nesting of filters when the configuration gives none, and the most it may give.
  static constexpr unsigned DEFAULT_MAX_DEPTH = 5;
  static constexpr unsigned MAX_DEPTH_LIMIT = 8;
  // How much of the end of a chunk is searched again with the next one: longer
  // than any card, identity number, IBAN or usual keyword.
  static constexpr size_t CARRIED_BYTES = 128;

  // A text field shorter than this is not typed on its own (see joinSmallTextFields).
  static constexpr size_t SMALL_FIELD_SIZE = 256;

  FilterChainScanProvider(ScanContext& context, const ScannerConfig& configuration);

  // For an upload whose MIME parts are many form fields: a part that is a text
  // field (no file name, a text type or none) has its name scanned with the
  // other fields' names and values rather than as a file name, and when it holds
  // fewer than SMALL_FIELD_SIZE bytes its value is not typed on its own (it is
  // text) but joins that text too. The joined text is scanned a chunk at a time;
  // the caller scans what is left with flushJoinedFields once the stream ended.
  void joinSmallTextFields() { joinFields_ = true; }
  // Scans the joined fields not yet scanned; 1 to block.
  int flushJoinedFields();

  int beforeBeginNewItem(const FilterChain& chain) override;
  int getNewItemMimeType(const char* data, size_t len, const FilterChain& chain, std::string& mime,
                         FilePropertiesCheckOptions options) override;
  int afterBeginNewItem(const FilterChain& chain, const FilterSettings& settings) override;
  int scanData(const char* data, size_t len, const FilterChain& chain) override;
  int scanMetadata(const char* data, size_t len, const FilterChain& chain) override;
  ScanProviderSettings getSettings() const override;
  // Marks the context incomplete.
  void scanCutShort(const std::string& reason, const FilterChain& chain) override;

 private:
  // The first text of a PDF, Word or PowerPoint document is typed once more, and
  // that type goes through the blocked-type test.
  int recheckDocumentType(const char* data, size_t len, const FilterChain& chain);
  // Scans a chunk of the current item's text behind the end of its previous
  // chunk, and keeps the end of the two for the next chunk; true to block.
  bool scanAfterCarriedBytes(const char* data, size_t len);

  // Adds a field's name or value to the joined text, scanning the text first
  // when it would pass a chunk; true to block.
  bool joinField(const char* data, size_t len);

  ScanContext& context_;
  const ScannerConfig& configuration_;
  bool joinFields_ = false;
  // The current item is a text field; its value is short and joins the others.
  bool textField_ = false;
  bool smallField_ = false;
  // The file-level rules that do not depend on the field's name ran once.
  bool fieldRulesChecked_ = false;
  std::string joinedFields_;
  // The current item's text and metadata are not scanned.
  bool skipContent_ = false;
  bool firstData_ = true;
  // The end of the current item's text so far; an item's text never joins
  // another's.
  std::string carried_;
  // The carried bytes and a chunk, framed as the chain frames every chunk.
  std::vector<char> joined_;
};

}  // namespace cf
