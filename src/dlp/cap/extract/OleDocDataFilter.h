#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "src/dlp/cap/extract/DataFilter.h"
#include "src/dlp/cap/extract/SpoolFile.h"
#include "src/dlp/cap/extract/StringsFilter.h"
#include "src/dlp/cap/extract/catdoc/OleDocState.h"

class RtfTextReader;

namespace cf {

// Which extractor of the legacy Office reader an OleDocDataFilter runs.
enum class OleDocFilterMode : int {
  WORD = 0,  // Word binary documents and HWP documents
  RTF = 1,
  EXCEL = 2,
  POWERPOINT = 3,
  VISIO = 4,
  // A compound file of no known type: its directory picks the reader ("WordDocument"
  // Word, "Workbook" or "Book" Excel), and any other is read as printable strings.
  BY_DIRECTORY = 5,
};

// "VisioDocument" in UTF-16LE: the stream name that marks a Visio drawing in the
// directory of a compound file.
constexpr char VISIO_DOC_MAGIC[26] = {'V', 0, 'i', 0, 's', 0, 'i', 0, 'o', 0, 'D', 0, 'o', 0,
                                      'c', 0, 'u', 0, 'm', 0, 'e', 0, 'n', 0, 't', 0};

// Reads legacy Office documents (Word, Excel, PowerPoint, Visio, HWP) and RTF files.
// The extractor needs a seekable file, so the input is spooled to an anonymous
// temporary file; the extractor runs over it at the first finalUpdate, after which
// the metadata (flagged as such, only when the settings ask for metadata) and then
// the text are delivered a piece at a time. An RTF document's text is read as it
// is delivered, one output's worth at a time, never held whole.
class OleDocDataFilter : public DataFilter {
 public:
  // `sourceItem` is the chain's name of the document, for the log (empty for the
  // scanned file itself).
  OleDocDataFilter(const FilterSettings& settings, OleDocFilterMode mode, const std::string& sourceItem = std::string());
  ~OleDocDataFilter() override;

  // Spools the input; produces nothing. -1 when no temporary file can be made or a
  // write fails: that is reported once, and the rest of the input is skipped.
  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;
  // Runs the extractor once, then delivers; 0 when all was delivered (or there was
  // no input), -1 for an unknown mode, a document the extractor refuses or a spool
  // file whose last write failed.
  int finalUpdate(char* out, size_t outSize, FilterChainState& state) override;

  OleDocFilterMode mode() const { return mode_; }
  // The extracted text the filter holds at the moment, delivered or not.
  size_t heldTextBytes() const { return text_.capacity(); }

 private:
  bool runExtractor();
  // Reads the spooled document by what its directory holds.
  bool runExtractorByDirectory(std::string* metadata);
  // The next piece of printable strings of the spooled document; 0 at its end.
  int deliverPrintableStrings(char* out, size_t outSize, FilterChainState& state);
  // Starts reading the spooled RTF document; false when it is none.
  bool startRtfText();
  // The next piece of an RTF document's text, read on as needed; 0 at its end.
  int deliverRtfText(char* out, size_t outSize);
  void closeTempFile();
  // Reports a spool file that failed and drops it.
  void failSpool(SpoolStep step, int error, FilterChainState& state);

  FILE* tempFile_ = nullptr;
  // Set only when the spool file could not be unlinked at once: removed at close.
  std::string tempPath_;
  std::string metadata_;
  std::string text_;
  size_t outputPos_ = 0;
  OleDocFilterMode mode_;
  bool processed_ = false;
  std::string sourceItem_;
  // The spool file failed: the rest of the document is not read.
  bool spoolFailed_ = false;
  // Set when the directory named no document stream: the spooled bytes go through
  // this filter instead.
  std::unique_ptr<StringsFilter> strings_;
  // The RTF reader and the document state whose text output fills `text_`; the
  // reader goes first.
  std::unique_ptr<_OleDocState, void (*)(_OleDocState*)> rtfState_{nullptr, catdoc_state_destroy};
  std::unique_ptr<::RtfTextReader> rtfReader_;
  bool rtfFinished_ = false;
};

}  // namespace cf
