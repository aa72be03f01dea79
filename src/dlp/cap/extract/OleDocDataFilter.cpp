#include "src/dlp/cap/extract/OleDocDataFilter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "src/dlp/cap/extract/SpoolFile.h"
#include "src/dlp/cap/extract/catdoc/DocumentEntryPoints.h"
#include "src/dlp/cap/extract/catdoc/RtfText.h"
#include "src/util/Logger.h"
#include "src/util/TempFiles.h"

namespace cf {

namespace {

// The kind of document each mode reads, as the log names it.
const char* documentKind(OleDocFilterMode mode) {
  switch (mode) {
    case OleDocFilterMode::WORD:
      return "Word";
    case OleDocFilterMode::RTF:
      return "RTF";
    case OleDocFilterMode::EXCEL:
      return "Excel";
    case OleDocFilterMode::POWERPOINT:
      return "PowerPoint";
    case OleDocFilterMode::VISIO:
      return "Visio";
    case OleDocFilterMode::BY_DIRECTORY:
      return "compound";
  }
  return "Office";
}

// The spooled document is read back in pieces of this size for printable strings.
constexpr size_t STRINGS_PIECE = 16384;

}  // namespace

OleDocDataFilter::OleDocDataFilter(const FilterSettings& settings, OleDocFilterMode mode,
                                   const std::string& sourceItem)
    : DataFilter(settings), mode_(mode), sourceItem_(sourceItem) {}

OleDocDataFilter::~OleDocDataFilter() {
  rtfReader_.reset();
  closeTempFile();
}

void OleDocDataFilter::closeTempFile() { discardSpoolFile(tempFile_, tempPath_); }

void OleDocDataFilter::failSpool(SpoolStep step, int error, FilterChainState& state) {
  reportSpoolFailure(documentKind(mode_), sourceItem_, step, error, state);
  spoolFailed_ = true;
  closeTempFile();
}

int OleDocDataFilter::update(const char*& cursor, const char* end, char*, size_t, FilterChainState& state) {
  if (cursor >= end) return 0;
  if (spoolFailed_) {
    cursor = end;
    return -1;
  }
  if (tempFile_ == nullptr) {
    if (processed_) {
      // The document was already delivered; the filter produces nothing more.
      cursor = end;
      return 0;
    }
    std::string path;
    tempFile_ = qvp::file_util::getTempFileAndName(nullptr, path);
    if (tempFile_ == nullptr) {
      failSpool(SpoolStep::CREATE, errno, state);
      cursor = end;
      return -1;
    }
    // Unlinked at once, the file is anonymous and goes away with its last handle.
    if (unlink(path.c_str()) != 0) tempPath_ = path;
  }
  return spoolOrFail(tempFile_, cursor, end, [&](int error) { failSpool(SpoolStep::WRITE, error, state); });
}

bool OleDocDataFilter::runExtractor() {
  if (fflush(tempFile_) != 0) return false;
  rewind(tempFile_);
  std::string* metadata = settings().extractMetadata() ? &metadata_ : nullptr;
  switch (mode_) {
    case OleDocFilterMode::WORD:
      return catdoc::process_doc(tempFile_, text_, metadata);
    case OleDocFilterMode::RTF:
      return catdoc::process_rtf(tempFile_, text_, metadata);
    case OleDocFilterMode::EXCEL:
      return catdoc::process_xls(tempFile_, text_, metadata);
    case OleDocFilterMode::POWERPOINT:
      return catdoc::process_ppt(tempFile_, text_, metadata);
    case OleDocFilterMode::VISIO:
      return catdoc::process_vsd(tempFile_, text_, metadata);
    case OleDocFilterMode::BY_DIRECTORY:
      return runExtractorByDirectory(metadata);
  }
  return false;
}

bool OleDocDataFilter::runExtractorByDirectory(std::string* metadata) {
  // The type check saw only the first bytes of the document; a large workbook or
  // Word document keeps its directory at the end, so the directory decides here.
  const catdoc::CompoundFileDocument document = catdoc::find_compound_file_document(tempFile_);
  rewind(tempFile_);
  switch (document) {
    case catdoc::CompoundFileDocument::WORD:
      return catdoc::process_doc(tempFile_, text_, metadata);
    case catdoc::CompoundFileDocument::EXCEL:
      return catdoc::process_xls(tempFile_, text_, metadata);
    case catdoc::CompoundFileDocument::NONE:
      break;
  }
  strings_ = std::make_unique<StringsFilter>(settings());
  return true;
}

int OleDocDataFilter::deliverPrintableStrings(char* out, size_t outSize, FilterChainState& state) {
  // Every input byte gives at most one output byte, so a piece no larger than the
  // output is taken whole.
  char piece[STRINGS_PIECE];
  const size_t pieceSize = std::min({sizeof(piece), outSize, static_cast<size_t>(INT_MAX)});
  while (tempFile_ != nullptr && pieceSize > 0) {
    const size_t n = fread(piece, 1, pieceSize, tempFile_);
    if (n == 0) {
      const bool failed = ferror(tempFile_) != 0;
      if (failed) QLOG_ERROR("Reading back a spooled compound file failed");
      closeTempFile();
      return failed ? -1 : 0;
    }
    const char* cursor = piece;
    const int written = strings_->update(cursor, piece + n, out, outSize, state);
    if (written != 0) return written;
  }
  return 0;
}

bool OleDocDataFilter::startRtfText() {
  if (fflush(tempFile_) != 0) return false;
  rewind(tempFile_);
  if (!catdoc::begins_as_rtf(tempFile_)) return false;
  rtfState_.reset(catdoc_state_create(catdoc::string_write_text_callback, &text_));
  if (!rtfState_) {
    QLOG_ERROR("failed to allocate OLE context!");
    return false;
  }
  rtfReader_ = std::make_unique<::RtfTextReader>(tempFile_, rtfState_.get());
  return true;
}

int OleDocDataFilter::deliverRtfText(char* out, size_t outSize) {
  const size_t capacity = std::min(outSize, static_cast<size_t>(INT_MAX));
  if (capacity == 0) return 0;
  if (outputPos_ == text_.size()) {
    text_.clear();
    outputPos_ = 0;
    if (!rtfFinished_) {
      // About one output's worth, ended at the first paragraph or line break
      // after it.
      const int read = rtfReader_->readSome([this, capacity] { return text_.size() >= capacity; });
      if (read == 1) {
        rtfReader_.reset();
        rtfState_.reset();
        std::string().swap(text_);
        closeTempFile();
        return -1;
      }
      rtfFinished_ = read == 0;
    }
  }
  const size_t n = std::min(text_.size() - outputPos_, capacity);
  if (n > 0) {
    std::memcpy(out, text_.data() + outputPos_, n);
    outputPos_ += n;
    return static_cast<int>(n);
  }
  rtfReader_.reset();
  rtfState_.reset();
  std::string().swap(text_);
  outputPos_ = 0;
  closeTempFile();
  return 0;
}

int OleDocDataFilter::finalUpdate(char* out, size_t outSize, FilterChainState& state) {
  if (tempFile_ == nullptr) return 0;
  if (!processed_) {
    processed_ = true;
    if (!flushSpoolFile(tempFile_)) {
      failSpool(SpoolStep::WRITE, errno, state);
      return -1;
    }
    if (mode_ == OleDocFilterMode::RTF ? !startRtfText() : !runExtractor()) {
      // Nothing of a refused document is delivered, and later calls end at once.
      metadata_.clear();
      text_.clear();
      closeTempFile();
      return -1;
    }
  }
  if (strings_) return deliverPrintableStrings(out, outSize, state);
  if (rtfReader_) return deliverRtfText(out, outSize);
  const size_t capacity = std::min(outSize, static_cast<size_t>(INT_MAX));
  if (!metadata_.empty()) {
    const size_t n = std::min(metadata_.size() - outputPos_, capacity);
    if (n > 0) {
      std::memcpy(out, metadata_.data() + outputPos_, n);
      outputPos_ += n;
      state.flags |= FilterChainState::METADATA_OUTPUT;
      return static_cast<int>(n);
    }
    if (outputPos_ < metadata_.size()) return 0;  // no room at all
    std::string().swap(metadata_);
    outputPos_ = 0;
  }
  const size_t n = std::min(text_.size() - outputPos_, capacity);
  if (n > 0) {
    std::memcpy(out, text_.data() + outputPos_, n);
    outputPos_ += n;
    return static_cast<int>(n);
  }
  std::string().swap(text_);
  outputPos_ = 0;
  closeTempFile();
  return 0;
}

}  // namespace cf
