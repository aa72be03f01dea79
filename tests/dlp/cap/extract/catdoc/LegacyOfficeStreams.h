#pragma once
// Builders of the streams of Word, Excel and PowerPoint binary files and of their
// summary property sets, field by field, for tests and benchmarks.

#include <cstdint>
#include <string>

#include "tests/dlp/cap/extract/CompoundFileWriter.h"

namespace legacy_office_test {

inline std::string le16(unsigned value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)};
}
inline std::string le32(uint32_t value) { return le16(value & 0xFFFF) + le16(value >> 16); }

inline std::string utf16(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) bytes += le16(unit);
  return bytes;
}

// Workbook (BIFF) records.
namespace biff {

inline std::string record(unsigned type, const std::string& data) { return le16(type) + le16(data.size()) + data; }
inline std::string cellHeader(unsigned row, unsigned column, unsigned xf = 0) {
  return le16(row) + le16(column) + le16(xf);
}
// An 8-bit string with its length and flags.
inline std::string text8(const std::string& text) { return le16(text.size()) + std::string(1, '\0') + text; }

// A shared-string table of `count` strings, `textOf(i)` giving the i-th as text8 or
// the like: an SST record with what fits in 8000 bytes, then CONTINUE records with
// the rest, each cut between strings.
template <typename TextOf>
std::string sharedStringTable(uint32_t count, TextOf textOf) {
  std::string records;
  std::string piece = le32(count) + le32(count);
  bool first = true;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string next = textOf(i);
    if (piece.size() + next.size() > 8000) {
      records += record(first ? 0x00FC : 0x003C, piece);
      first = false;
      piece.clear();
    }
    piece += next;
  }
  return records + record(first ? 0x00FC : 0x003C, piece);
}

}  // namespace biff

// A "WordDocument" stream of 8-bit text: the file information block with the text
// bounds, the text from offset 1024, then other data.
inline std::string wordStream(const std::string& text) {
  std::string stream(1024, '\0');
  qvp_test::CompoundFileWriter::put16(stream, 0, 0xA5EC);
  qvp_test::CompoundFileWriter::put32(stream, 24, 1024);
  qvp_test::CompoundFileWriter::put32(stream, 28, static_cast<uint32_t>(1024 + text.size()));
  return stream + text + std::string(512, 'Z');
}

// A workbook stream with one sheet whose cell A1 holds `text`.
inline std::string workbookStream(const std::string& text) {
  using biff::record;
  const std::string label = biff::cellHeader(0, 0) + biff::text8(text);
  return record(0x0809, le16(0x0600) + le16(0x0005) + std::string(12, '\0')) + record(0x000A, "") +
         record(0x0809, le16(0x0600) + le16(0x0010) + std::string(12, '\0')) + record(0x0204, label) +
         record(0x000A, "");
}

// A "PowerPoint Document" stream: two slides with one title each, the first in a
// UTF-16 atom, the second in an 8-bit one.
inline std::string presentationStream(const std::u16string& first, const std::string& second) {
  auto record = [](unsigned type, const std::string& data) { return le16(0) + le16(type) + le32(data.size()) + data; };
  const std::string slides = record(1011, std::string(20, '\0')) + record(4000, utf16(first)) +
                             record(1011, std::string(20, '\0')) + record(4008, second);
  return record(1000, record(4080, slides)) + record(1002, "");
}

// The format ids of the "\005SummaryInformation" and "\005DocumentSummaryInformation"
// property sets.
inline const std::string SUMMARY_ID("\xE0\x85\x9F\xF2\xF9\x4F\x68\x10\xAB\x91\x08\x00\x2B\x27\xB3\xD9", 16);
inline const std::string DOCUMENT_SUMMARY_ID("\x02\xD5\xCD\xD5\x9C\x2E\x1B\x10\x93\x97\x08\x00\x2B\x2C\xF9\xAE",
                                                     16);

// A property-set stream of one section of `format`: code page 1252, then one 8-bit
// string property.
inline std::string propertySet(const std::string& format, uint32_t id, const std::string& value) {
  const std::string codepage = le32(2) + le16(1252) + le16(0);
  std::string text = le32(30) + le32(value.size() + 1) + value + std::string(1, '\0');
  while (text.size() % 4 != 0) text += '\0';
  const uint32_t valuesStart = 8 + 2 * 8;
  std::string section = le32(0) + le32(2) + le32(1) + le32(valuesStart) + le32(id) +
                        le32(valuesStart + static_cast<uint32_t>(codepage.size())) + codepage + text;
  qvp_test::CompoundFileWriter::put32(section, 0, static_cast<uint32_t>(section.size()));
  const std::string stream = le16(0xFFFE) + le16(0) + le32(0x00020A00) + std::string(16, '\0') + le32(1);
  return stream + format + le32(48) + section;
}

}  // namespace legacy_office_test
