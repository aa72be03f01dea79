#include "src/dlp/cap/extract/catdoc/SummaryInformation.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "src/dlp/cap/extract/catdoc/CodePages.h"
#include "src/dlp/cap/extract/catdoc/OleReader.h"

namespace catdoc {

namespace {

constexpr size_t STREAM_HEADER_SIZE = 28;
constexpr size_t SECTION_ENTRY_SIZE = 20;
constexpr size_t FORMAT_ID_SIZE = 16;
constexpr uint32_t MAX_SECTIONS = 10;
constexpr uint16_t BYTE_ORDER_MARK = 0xFFFE;

constexpr uint32_t PROPERTY_DICTIONARY = 0;
constexpr uint32_t PROPERTY_CODEPAGE = 1;

constexpr uint32_t TYPE_SHORT = 2;
constexpr uint32_t TYPE_STRING = 30;
constexpr uint32_t TYPE_WIDE_STRING = 31;

constexpr unsigned CODEPAGE_UTF16 = 1200;

enum class SectionKind { UNKNOWN, STANDARD, ADVANCED, USER };

// Format identifiers as stored: the first three fields of the GUID little-endian.
constexpr unsigned char SUMMARY_INFORMATION_ID[FORMAT_ID_SIZE] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                                                  0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
constexpr unsigned char DOCUMENT_SUMMARY_ID[FORMAT_ID_SIZE] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                                               0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
constexpr unsigned char USER_DEFINED_ID[FORMAT_ID_SIZE] = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                                           0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};

SectionKind sectionKind(const unsigned char* formatId) {
  if (memcmp(formatId, SUMMARY_INFORMATION_ID, FORMAT_ID_SIZE) == 0) return SectionKind::STANDARD;
  if (memcmp(formatId, DOCUMENT_SUMMARY_ID, FORMAT_ID_SIZE) == 0) return SectionKind::ADVANCED;
  if (memcmp(formatId, USER_DEFINED_ID, FORMAT_ID_SIZE) == 0) return SectionKind::USER;
  return SectionKind::UNKNOWN;
}

const char* standardName(uint32_t id) {
  switch (id) {
    case 0: return "Dictionary";
    case 1: return "Codepage";
    case 2: return "Title";
    case 3: return "Subject";
    case 4: return "Author";
    case 5: return "Keywords";
    case 6: return "Comments";
    case 7: return "Template";
    case 8: return "Lastauthor";
    case 9: return "Revnumber";
    case 10: return "Edittime";
    case 11: return "Lastprinted";
    case 12: return "CreateDateTime";
    case 13: return "LastsaveDateTime";
    case 14: return "Pagecount";
    case 15: return "Wordcount";
    case 16: return "Charcount";
    case 17: return "Thumbnail";
    case 18: return "Appname";
    case 19: return "Security";
    case 22: return "Hyperlinkschanged";
    case 23: return "Version";
    case 24: return "Digsig";
    case 26: return "Contenttype";
    case 27: return "Contentstatus";
    case 28: return "Language";
    case 29: return "Docversion";
    case 31: return "Max";
    case 0x80000000u: return "Locale";
    case 0x80000003u: return "Behaviour";
    default: return "UnknownStandardProperty";
  }
}

const char* advancedName(uint32_t id) {
  switch (id) {
    case 2: return "Category";
    case 3: return "PresentationTarget";
    case 4: return "Bytes";
    case 5: return "Lines";
    case 6: return "Paragraphs";
    case 7: return "Slides";
    case 8: return "Notes";
    case 9: return "HiddenSlides";
    case 10: return "MMClips";
    case 11: return "ScaleCrop";
    case 12: return "HeadingPairs";
    case 13: return "TitlesofParts";
    case 14: return "Manager";
    case 15: return "Company";
    case 16: return "LinksUpToDate";
    default: return "UnknownAdvancedProperty";
  }
}

// Offsets are 64-bit so that no 32-bit field of the stream can wrap them.
struct PropertySet {
  const unsigned char* data;
  uint64_t length;

  bool fits(uint64_t offset, uint64_t size) const { return offset <= length && size <= length - offset; }
  // A value can be read only when it starts before the data's last 4 bytes.
  bool valueStarts(uint64_t offset) const { return offset + 4 < length; }
};

struct PropertyEntry {
  uint32_t id;
  uint64_t valueOffset;  // from the stream start
};

bool readPropertyEntry(const PropertySet& set, uint64_t section, uint64_t index, PropertyEntry* entry) {
  const uint64_t at = section + 8 + 8 * index;
  if (!set.fits(at, 8)) return false;
  entry->id = getulong(set.data, at);
  entry->valueOffset = section + getulong(set.data, at + 4);
  return true;
}

// The section's code page, 0 without one; false when a property entry or value
// lies outside the data before the code page is found.
bool findCodepage(const PropertySet& set, uint64_t section, uint32_t propertyCount, unsigned* codepage) {
  *codepage = 0;
  for (uint64_t i = 0; i < propertyCount; ++i) {
    PropertyEntry entry;
    if (!readPropertyEntry(set, section, i, &entry) || !set.valueStarts(entry.valueOffset)) return false;
    if (entry.id == PROPERTY_CODEPAGE && getulong(set.data, entry.valueOffset) == TYPE_SHORT &&
        set.fits(entry.valueOffset + 4, 2)) {
      *codepage = getshort(set.data, entry.valueOffset + 4);
      return true;
    }
  }
  return true;
}

// Names of the user-defined properties from the dictionary value at `offset`.
void readDictionary(const PropertySet& set, uint64_t offset, unsigned codepage,
                    std::map<uint32_t, std::string>& names) {
  const uint32_t count = getulong(set.data, offset);
  uint64_t at = offset + 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (!set.fits(at, 8)) return;
    const uint32_t id = getulong(set.data, at);
    const uint64_t characters = getulong(set.data, at + 4);
    const uint64_t bytes = codepage == CODEPAGE_UTF16 ? characters * 2 : characters;
    at += 8;
    if (!set.fits(at, bytes)) return;
    std::string name = cputil::string_data_to_utf8(reinterpret_cast<const char*>(set.data + at),
                                                   static_cast<size_t>(bytes), codepage, true);
    if (!name.empty()) names[id] = std::move(name);
    at += bytes;
    // UTF-16 names are padded so that the next entry starts 4-byte aligned.
    if (codepage == CODEPAGE_UTF16) at += (4 - bytes % 4) % 4;
  }
}

// The text of a string value at `offset` (its type already read), or false for a
// value that is not text.
bool readStringValue(const PropertySet& set, uint64_t offset, uint32_t type, unsigned codepage, std::string* value) {
  const uint64_t count = getulong(set.data, offset + 4);
  const uint64_t start = offset + 8;
  const uint64_t available = set.length - start;
  if (type == TYPE_WIDE_STRING) {
    uint64_t bytes = count * 2 < available ? count * 2 : available;
    bytes &= ~static_cast<uint64_t>(1);
    while (bytes >= 2 && set.data[start + bytes - 1] == 0 && set.data[start + bytes - 2] == 0) bytes -= 2;
    *value = cputil::string_data_to_utf8(reinterpret_cast<const char*>(set.data + start), static_cast<size_t>(bytes),
                                         CODEPAGE_UTF16, true);
    return true;
  }
  if (type == TYPE_STRING) {
    uint64_t bytes = count < available ? count : available;
    while (bytes >= 1 && set.data[start + bytes - 1] == 0) --bytes;
    *value = cputil::string_data_to_utf8(reinterpret_cast<const char*>(set.data + start), static_cast<size_t>(bytes),
                                         codepage, true);
    return true;
  }
  return false;
}

void readSection(const PropertySet& set, uint64_t section, SectionKind kind, std::string& output) {
  const uint32_t propertyCount = getulong(set.data, section + 4);
  unsigned codepage = 0;
  if (!findCodepage(set, section, propertyCount, &codepage)) return;
  std::map<uint32_t, std::string> dictionary;
  for (uint64_t i = 0; i < propertyCount; ++i) {
    const uint64_t entryOffset = section + 8 + 8 * i;
    PropertyEntry entry;
    if (entryOffset % 4 != 0 || !readPropertyEntry(set, section, i, &entry) || !set.valueStarts(entry.valueOffset)) {
      break;
    }
    if (entry.id == PROPERTY_CODEPAGE) continue;
    if (entry.id == PROPERTY_DICTIONARY) {
      readDictionary(set, entry.valueOffset, codepage, dictionary);
      continue;
    }
    if (!set.fits(entry.valueOffset, 8)) continue;
    std::string value;
    if (!readStringValue(set, entry.valueOffset, getulong(set.data, entry.valueOffset), codepage, &value)) continue;
    switch (kind) {
      case SectionKind::STANDARD:
        output += standardName(entry.id);
        break;
      case SectionKind::ADVANCED:
        output += advancedName(entry.id);
        break;
      default: {
        const auto named = dictionary.find(entry.id);
        if (named != dictionary.end()) {
          output += named->second;
        } else {
          output += "UserProperty_" + std::to_string(entry.id);
        }
        break;
      }
    }
    output += " = ";
    output += value;
    output += "\n";
  }
}

}  // namespace

bool get_document_summary_information(const unsigned char* data, size_t length, std::string& output) {
  if (data == nullptr || length < STREAM_HEADER_SIZE || getshort(data, 0) != BYTE_ORDER_MARK) return false;
  const uint32_t sectionCount = getulong(data, 24);
  if (sectionCount > MAX_SECTIONS) return false;
  const PropertySet set{data, length};
  for (uint32_t k = 0; k < sectionCount; ++k) {
    const uint64_t entry = STREAM_HEADER_SIZE + SECTION_ENTRY_SIZE * k;
    if (!set.fits(entry, SECTION_ENTRY_SIZE)) continue;
    const uint64_t section = getulong(data, entry + FORMAT_ID_SIZE);
    if (!set.fits(section, 8)) continue;
    const SectionKind kind = sectionKind(data + entry);
    if (kind == SectionKind::UNKNOWN) continue;
    readSection(set, section, kind, output);
  }
  return true;
}

}  // namespace catdoc
