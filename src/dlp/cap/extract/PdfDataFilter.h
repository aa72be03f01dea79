#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "src/dlp/cap/extract/DataFilter.h"
#include "src/dlp/cap/extract/SpoolFile.h"

namespace cf {

// Turns a PDF document into text: metadata (the XMP stream, else the document
// information entries, and the appearance streams of signature fields) when
// metadata is extracted, then the form-field values, then the text of every page.
// The PDF kit reads files only, so the input is spooled to a temporary file and the
// kit runs over it at the first finalUpdate; the text is then delivered a piece at
// a time, the metadata block flagged as metadata. A stream read whole (metadata,
// appearances, field values) is decoded no further than the stream limit of the
// settings.
class PdfDataFilter : public DataFilter {
 public:
  // `sourceItem` is the chain's name of the document, for the log (empty for the
  // scanned file itself).
  explicit PdfDataFilter(const FilterSettings& settings, const std::string& sourceItem = std::string());
  ~PdfDataFilter() override;

  // Spools the input, into a temporary file made at the first bytes; produces
  // nothing. -1 when that file cannot be made or a write fails: that is reported
  // once, and the rest of the document is skipped.
  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;
  // Runs the kit once, then delivers; 0 when all was delivered (the filter is then
  // ready for another document), -1 on failure.
  int finalUpdate(char* out, size_t outSize, FilterChainState& state) override;

 private:
  // Reads the spooled document into output_; false on failure.
  bool runExtractor();
  int deliver(char* out, size_t outSize, FilterChainState& state);
  void closeTempFile();
  // Makes the spool file; false, reported, when it cannot be made.
  bool openSpoolFile(FilterChainState& state);
  // Reports a spool file that failed and drops it.
  void failSpool(SpoolStep step, int error, FilterChainState& state);

  FILE* tempFile_ = nullptr;
  std::string tempPath_;
  std::string sourceItem_;
  // The spool file failed: the rest of the document is not read.
  bool spoolFailed_ = false;
  bool processed_ = false;
  std::string output_;
  size_t outputPos_ = 0;
  size_t metadataLeft_ = 0;
  // A stream read whole that was cut at the limit, told with the next output.
  std::string skipCause_;
};

}  // namespace cf
