#include "src/dlp/cap/extract/XlsxSharedStrings.h"

#include <zip.h>

#include "src/dlp/cap/extract/FilterChainState.h"
#include "src/dlp/cap/extract/FilterSettings.h"
#include "src/dlp/cap/extract/XmlTextPartFilters.h"
#include "src/util/Logger.h"

namespace cf {

namespace {

constexpr size_t PIECE_SIZE = 3072;

// Splits filter output into table entries. A string cut by the end of one output
// piece is completed by the next one. Stops taking strings once the table holds
// more strings or text than the limits allow.
class LineCollector {
 public:
  LineCollector(std::vector<std::string>& table, const FilterSettings::Limits& limits)
      : table_(table), limits_(limits) {}

  void add(const char* piece, size_t length) {
    if (full()) return;
    textBytes_ += length;
    size_t start = 0;
    for (size_t i = 0; i < length && !full(); ++i) {
      if (piece[i] != '\n') continue;
      partial_.append(piece + start, i - start);
      table_.push_back(std::move(partial_));
      partial_.clear();
      start = i + 1;
    }
    if (!full()) partial_.append(piece + start, length - start);
  }

  bool tooManyStrings() const { return table_.size() > limits_.sharedStrings; }
  bool tooMuchText() const { return textBytes_ > limits_.sharedStringBytes; }
  bool full() const { return tooManyStrings() || tooMuchText(); }

 private:
  std::vector<std::string>& table_;
  const FilterSettings::Limits& limits_;
  std::string partial_;
  uint64_t textBytes_ = 0;
};

}  // namespace

std::vector<std::string> extractXlsxSharedStringTable(const char* data, size_t len,
                                                      const FilterSettings::Limits& limits, bool& dropped) {
  dropped = false;
  std::vector<std::string> table;
  if (data == nullptr || len == 0) return table;

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data, len, 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return table;
  }
  zip_t* archive = zip_open_from_source(source, 0, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    zip_source_free(source);
    return table;
  }
  zip_file_t* member = zip_fopen(archive, "sharedStrings.xml", ZIP_FL_NOCASE | ZIP_FL_NODIR);
  if (member == nullptr) {
    zip_discard(archive);
    return table;
  }

  OpenXmlOfficeSharedStringsFilter filter{FilterSettings(FilterSettings::EXTRACT_METADATA)};
  LineCollector lines(table, limits);
  char chunk[PIECE_SIZE];
  char piece[PIECE_SIZE];
  zip_int64_t got;
  while (!lines.full() && (got = zip_fread(member, chunk, sizeof(chunk))) > 0) {
    const char* cursor = chunk;
    const char* end = chunk + got;
    while (cursor < end) {
      FilterChainState state;
      const char* before = cursor;
      const int written = filter.update(cursor, end, piece, sizeof(piece), state);
      if (written < 0) break;  // the rest of this chunk is given up
      lines.add(piece, static_cast<size_t>(written));
      if (written == 0 && cursor == before) break;
    }
  }
  while (!lines.full()) {
    FilterChainState state;
    const int written = filter.finalUpdate(piece, sizeof(piece), state);
    if (written <= 0) break;
    lines.add(piece, static_cast<size_t>(written));
  }

  zip_fclose(member);
  zip_discard(archive);
  if (lines.full()) {
    if (lines.tooManyStrings()) {
      QLOG_WARN("Dropped the shared-string table of a workbook: its sharedStrings.xml holds more than %zu strings",
                limits.sharedStrings);
    } else {
      QLOG_WARN("Dropped the shared-string table of a workbook: its sharedStrings.xml holds more than %llu bytes "
                "of text",
                static_cast<unsigned long long>(limits.sharedStringBytes));
    }
    dropped = true;
    std::vector<std::string>().swap(table);
  }
  return table;
}

}  // namespace cf
