#include "src/dlp/cap/XlsxSharedStrings.h"

#include <zip.h>

#include "src/dlp/cap/FilterChainState.h"
#include "src/dlp/cap/FilterSettings.h"
#include "src/dlp/cap/XmlTextPartFilters.h"

namespace cf {

namespace {

constexpr size_t PIECE_SIZE = 3072;

// Splits filter output into table entries. A string cut by the end of one output
// piece is completed by the next one.
class LineCollector {
 public:
  explicit LineCollector(std::vector<std::string>& table) : table_(table) {}

  void add(const char* piece, size_t length) {
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
      if (piece[i] != '\n') continue;
      partial_.append(piece + start, i - start);
      table_.push_back(std::move(partial_));
      partial_.clear();
      start = i + 1;
    }
    partial_.append(piece + start, length - start);
  }

 private:
  std::vector<std::string>& table_;
  std::string partial_;
};

}  // namespace

std::vector<std::string> extractXlsxSharedStringTable(const char* data, size_t len) {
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
  LineCollector lines(table);
  char chunk[PIECE_SIZE];
  char piece[PIECE_SIZE];
  zip_int64_t got;
  while ((got = zip_fread(member, chunk, sizeof(chunk))) > 0) {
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
  for (;;) {
    FilterChainState state;
    const int written = filter.finalUpdate(piece, sizeof(piece), state);
    if (written <= 0) break;
    lines.add(piece, static_cast<size_t>(written));
  }

  zip_fclose(member);
  zip_discard(archive);
  return table;
}

}  // namespace cf
