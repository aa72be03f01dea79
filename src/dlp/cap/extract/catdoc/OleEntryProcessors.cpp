#include "src/dlp/cap/extract/catdoc/OleEntryProcessors.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <librevenge-generators/librevenge-generators.h>
#include <librevenge-stream/librevenge-stream.h>
#include <librevenge/librevenge.h>
#include <libvisio/libvisio.h>

#include "src/dlp/cap/extract/catdoc/CodePages.h"
#include "src/dlp/cap/extract/catdoc/DocumentEntryPoints.h"
#include "src/dlp/cap/extract/catdoc/ExcelText.h"
#include "src/dlp/cap/extract/catdoc/OleReader.h"
#include "src/dlp/cap/extract/catdoc/PowerPointText.h"
#include "src/dlp/cap/extract/catdoc/SummaryInformation.h"
#include "src/dlp/cap/extract/catdoc/WordText.h"

namespace catdoc {

namespace ole_names {
const char kSummaryInfo[] = "\x05SummaryInformation";
const char kDocSummaryInfo[] = "\x05" "DocumentSummaryInformation";
}  // namespace ole_names

namespace {

constexpr size_t WORD_HEADER_BYTES = 128;
constexpr unsigned UTF16_CODEPAGE = 1200;

bool isNamed(const _oleEntry* entry, const char* name) { return strcasecmp(entry->name, name) == 0; }

// Appends the stream to `out` piece by piece until it ends or `limit` bytes were
// collected (the last piece may go past the limit).
void collectStream(_oleEntry* entry, size_t limit, std::string& out) {
  char piece[OLE_READ_PIECE];
  while (out.size() < limit) {
    const size_t n = ole_read(piece, 1, sizeof(piece), entry);
    if (n == 0) break;
    out.append(piece, n);
  }
}

// The compound file itself, from its first byte, up to `limit` bytes. pread leaves
// the file position (and the stream buffer) of the compound-file reader alone.
bool readWholeFile(FILE* file, size_t limit, std::vector<unsigned char>& out) {
  if (file == nullptr) return false;
  const int fd = fileno(file);
  if (fd < 0) return false;
  constexpr size_t kChunk = 1 << 16;
  while (out.size() < limit) {
    const size_t before = out.size();
    out.resize(before + kChunk);
    const ssize_t n = pread(fd, out.data() + before, kChunk, static_cast<off_t>(before));
    if (n < 0 && errno == EINTR) {
      out.resize(before);
      continue;
    }
    out.resize(before + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n <= 0) break;
  }
  return !out.empty();
}

}  // namespace

bool DocumentStreamFinder::processEntry(_oleEntry* entry, _OleDocState*) {
  if (isNamed(entry, "WordDocument")) wordDocument_ = true;
  if (isNamed(entry, "Workbook") || isNamed(entry, "Book")) workbook_ = true;
  // Word wins over a workbook embedded in it, so the walk ends at the first.
  return !wordDocument_;
}

void TextAccumulatingOleEntryFunction::routeTextToSelf(_OleDocState* state) {
  catdoc_state_set_text_out_function(state, string_write_text_callback, &text_);
}

void TextAccumulatingOleEntryFunction::reserveTextFor(const _oleEntry* entry, const _OleDocState* state) {
  // The text is about as long as the stream, or a little longer when line ends and
  // characters of several bytes are added; the stream's length is what the
  // directory says, so the file's real size and a fixed limit bound it.
  int64_t expected = entry->length < state->fileLength ? entry->length : state->fileLength;
  if (expected <= 0) return;
  expected += expected / 4;
  const size_t wanted = static_cast<uint64_t>(expected) < TEXT_RESERVE_LIMIT ? static_cast<size_t>(expected)
                                                                               : TEXT_RESERVE_LIMIT;
  text_.reserve(text_.size() + wanted);
}

bool TextAccumulatingOleEntryFunction::processEntry(_oleEntry* entry, _OleDocState*) {
  if (!wantMetadata_) return true;
  if (!isNamed(entry, ole_names::kSummaryInfo) && !isNamed(entry, ole_names::kDocSummaryInfo)) return true;
  std::string data;
  collectStream(entry, SUMMARY_INFO_LIMIT, data);
  if (data.size() > SUMMARY_INFO_LIMIT) data.resize(SUMMARY_INFO_LIMIT);
  get_document_summary_information(reinterpret_cast<const unsigned char*>(data.data()), data.size(), metadata_);
  return true;
}

bool WordDocumentProcessor::processEntry(_oleEntry* entry, _OleDocState* state) {
  TextAccumulatingOleEntryFunction::processEntry(entry, state);
  if (isNamed(entry, "WordDocument")) {
    routeTextToSelf(state);
    reserveTextFor(entry, state);
    unsigned char header[WORD_HEADER_BYTES] = {};
    const size_t bytesRead = ole_read(header, 1, sizeof(header), entry);
    // Its result tells why there is no text (encrypted, cut short); either way the
    // walk goes on with the next stream.
    parse_word_header(header, entry, -static_cast<long>(bytesRead), static_cast<long>(bytesRead), state);
  } else if (isNamed(entry, "PrvText")) {
    std::string bytes;
    collectStream(entry, PREVIEW_TEXT_LIMIT, bytes);
    text_ += cputil::string_data_to_utf8(bytes.data(), bytes.size(), UTF16_CODEPAGE, true);
  }
  return true;
}

bool XlsWorkbookProcessor::processEntry(_oleEntry* entry, _OleDocState* state) {
  TextAccumulatingOleEntryFunction::processEntry(entry, state);
  if (isNamed(entry, "Workbook") || isNamed(entry, "Book")) {
    routeTextToSelf(state);
    reserveTextFor(entry, state);
    do_table(entry, state);
  }
  return true;
}

bool PowerPointProcessor::processEntry(_oleEntry* entry, _OleDocState* state) {
  TextAccumulatingOleEntryFunction::processEntry(entry, state);
  if (isNamed(entry, "PowerPoint Document")) {
    routeTextToSelf(state);
    do_ppt(entry, state);
  }
  return true;
}

bool VisioDocumentProcessor::processEntry(_oleEntry* entry, _OleDocState* state) {
  TextAccumulatingOleEntryFunction::processEntry(entry, state);
  if (!isNamed(entry, "VisioDocument")) return true;
  // libvisio's public interface takes the whole compound file and finds the stream
  // itself.
  std::vector<unsigned char> file;
  if (!readWholeFile(entry->file, VISIO_DOCUMENT_LIMIT, file)) return true;
  try {
    librevenge::RVNGStringStream input(file.data(), static_cast<unsigned>(file.size()));
    librevenge::RVNGStringVector pages;
    librevenge::RVNGTextDrawingGenerator generator(pages);
    if (!libvisio::VisioDocument::parse(&input, &generator)) return true;
    for (unsigned i = 0; i < pages.size(); ++i) {
      text_.append(pages[i].cstr(), pages[i].size());
      text_ += '\n';
    }
  } catch (...) {
    // A drawing the library cannot read contributes no text.
  }
  return true;
}

}  // namespace catdoc
