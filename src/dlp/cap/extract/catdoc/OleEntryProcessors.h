#pragma once
// The stream processors of the legacy Office extractor: while the directory of a
// compound file is walked, each stream is offered to a processor that decides
// which format parser reads it.

#include <cstddef>
#include <string>
#include <utility>

#include "src/dlp/cap/extract/catdoc/OleDocState.h"

namespace catdoc {

namespace ole_names {
// The property-set streams of the summary information; their names begin with 0x05.
extern const char kSummaryInfo[];
extern const char kDocSummaryInfo[];
}  // namespace ole_names

// Streams are read in pieces of this size.
constexpr size_t OLE_READ_PIECE = 1032;
// The summary-information reader sees at most this much of its stream.
constexpr size_t SUMMARY_INFO_LIMIT = 16384;
// Collection of the HWP preview text stops once this much was read.
constexpr size_t PREVIEW_TEXT_LIMIT = 4 * 1024 * 1024 + 1;
// Collection of a Visio drawing stops once this much was read.
constexpr size_t VISIO_DOCUMENT_LIMIT = 64 * 1024 * 1024 + 1;
// Text of a Word or Excel stream is reserved at once up to this much.
constexpr size_t TEXT_RESERVE_LIMIT = 64 * 1024 * 1024;

// Called for every stream of the directory walk.
class OleEntryFunction {
 public:
  virtual ~OleEntryFunction() = default;
  // True to go on with the next directory entry, false to stop the walk.
  virtual bool processEntry(_oleEntry* entry, _OleDocState* state) = 0;
};

// Notes which document streams the directory holds; reads none of them.
class DocumentStreamFinder : public OleEntryFunction {
 public:
  bool processEntry(_oleEntry* entry, _OleDocState* state) override;

  bool hasWordDocument() const { return wordDocument_; }
  bool hasWorkbook() const { return workbook_; }

 private:
  bool wordDocument_ = false;
  bool workbook_ = false;
};

// Collects text and, when wanted, the summary-information metadata lines.
class TextAccumulatingOleEntryFunction : public OleEntryFunction {
 public:
  explicit TextAccumulatingOleEntryFunction(bool wantMetadata) : wantMetadata_(wantMetadata) {}
  ~TextAccumulatingOleEntryFunction() override = default;

  bool processEntry(_oleEntry* entry, _OleDocState* state) override;

  const std::string& metadata() const { return metadata_; }
  const std::string& text() const { return text_; }
  // The text, moved out to the caller; the processor keeps none.
  std::string releaseText() { return std::move(text_); }
  bool wantMetadata() const { return wantMetadata_; }

 protected:
  // Sends the state's text output to text_ from now on.
  void routeTextToSelf(_OleDocState* state);
  // Reserves room for the text of `entry` at once, so the text is not copied
  // again each time it outgrows its room.
  void reserveTextFor(const _oleEntry* entry, const _OleDocState* state);

  std::string metadata_;
  std::string text_;
  bool wantMetadata_;
};

// "WordDocument" (Word text) and "PrvText" (the UTF-16 preview text of HWP documents).
class WordDocumentProcessor : public TextAccumulatingOleEntryFunction {
 public:
  using TextAccumulatingOleEntryFunction::TextAccumulatingOleEntryFunction;
  bool processEntry(_oleEntry* entry, _OleDocState* state) override;
};

// "Workbook", or "Book" in older Excel files.
class XlsWorkbookProcessor : public TextAccumulatingOleEntryFunction {
 public:
  using TextAccumulatingOleEntryFunction::TextAccumulatingOleEntryFunction;
  bool processEntry(_oleEntry* entry, _OleDocState* state) override;
};

// "PowerPoint Document".
class PowerPointProcessor : public TextAccumulatingOleEntryFunction {
 public:
  using TextAccumulatingOleEntryFunction::TextAccumulatingOleEntryFunction;
  bool processEntry(_oleEntry* entry, _OleDocState* state) override;
};

// "VisioDocument": libvisio reads the whole compound file and gives the text of
// every page, one string per line.
class VisioDocumentProcessor : public TextAccumulatingOleEntryFunction {
 public:
  using TextAccumulatingOleEntryFunction::TextAccumulatingOleEntryFunction;
  bool processEntry(_oleEntry* entry, _OleDocState* state) override;
};

}  // namespace catdoc
