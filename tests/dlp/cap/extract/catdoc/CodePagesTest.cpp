#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/catdoc/CodePages.h"
#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace {

struct TableCase {
  const char* iconvName;
  const uint16_t* table;
  std::vector<unsigned> undefinedBytes;
};

const TableCase kTables[] = {
    {"CP1252", cs_cp1252, {0x81, 0x8D, 0x8F, 0x90, 0x9D}},
    {"CP1251", cs_cp1251, {0x98}},
    {"CP1250", cs_cp1250, {0x81, 0x83, 0x88, 0x90, 0x98}},
};

// glibc's conversion of all 256 bytes in one run; with -c it leaves out the bytes
// it rejects, so the units line up with the table's defined entries.
std::vector<unsigned> iconvUnits(const qvp_test::TempRoot& root, const char* codepage) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  const std::string path = root.path("/tmp/all-bytes.bin");
  root.writeFile("/tmp/all-bytes.bin", bytes);
  const qvp_test::RunResult result =
      qvp_test::runToEnd("/usr/bin/iconv", {"-c", "-f", codepage, "-t", "UTF-16LE", path}, 20000);
  std::vector<unsigned> units;
  const std::string& out = result.output;
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    const unsigned low = static_cast<unsigned char>(out[i]);
    const unsigned high = static_cast<unsigned char>(out[i + 1]);
    units.push_back(low | high << 8);
  }
  return units;
}

TEST(CatdocCodePages, TablesMatchTheSystemConverter) {
  qvp_test::TempRoot root;
  for (const TableCase& c : kTables) {
    SCOPED_TRACE(c.iconvName);
    const std::vector<unsigned> converted = iconvUnits(root, c.iconvName);
    std::vector<unsigned> defined;
    for (int b = 0; b < 256; ++b) {
      if (b == 0 || c.table[b] != 0) defined.push_back(c.table[b]);
    }
    // Same units in the same order: every byte the converter rejects is 0 in the
    // table, and every byte it accepts maps to the same code point.
    EXPECT_EQ(defined, converted);
  }
}

TEST(CatdocCodePages, UndefinedBytesMapToZero) {
  for (const TableCase& c : kTables) {
    SCOPED_TRACE(c.iconvName);
    int zeros = 0;
    for (int b = 1; b < 256; ++b) zeros += c.table[b] == 0 ? 1 : 0;
    EXPECT_EQ(c.undefinedBytes.size(), static_cast<size_t>(zeros));
    for (unsigned b : c.undefinedBytes) EXPECT_EQ(0, to_unicode(c.table, static_cast<unsigned char>(b))) << b;
  }
}

TEST(CatdocCodePages, ByteEightyByCodePage) {
  EXPECT_EQ(0x20AC, to_unicode(cs_cp1252, 0x80));
  EXPECT_EQ(0x20AC, to_unicode(cs_cp1250, 0x80));
  EXPECT_EQ(0x0402, to_unicode(cs_cp1251, 0x80));
  EXPECT_EQ(0, to_unicode(cs_cp1252, 0x81));
}

TEST(CatdocCodePages, TableByName) {
  const struct {
    const char* name;
    const uint16_t* table;
  } cases[] = {
      {nullptr, cs_cp1252},   {"cp1252", cs_cp1252},  {"8859-1", cs_cp1252}, {"cp1251", cs_cp1251},
      {"cp1250", cs_cp1250},  {"8859-2", cs_cp1250},  {"koi8-r", cs_cp1252}, {"mac-roman", cs_cp1252},
      {"utf-8", cs_cp1252},   {"", cs_cp1252},
  };
  for (const auto& c : cases) EXPECT_EQ(c.table, get_charset(c.name)) << (c.name ? c.name : "(null)");
}

TEST(CatdocCodePages, NameOfCodePage) {
  const struct {
    unsigned codepage;
    const char* name;
  } cases[] = {
      {1200, ""},
      {1201, ""},
      {1251, "cp1251"},
      {1252, "cp1252"},
      {932, "cp932"},
      {0, "cp0"},
      {9999, "cp9999"},
      {10000, "mac-roman"},
      {10001, "mac-japanese"},
      {10002, "mac-tchinese"},
      {10003, "mac-korean"},
      {10004, "mac-arabic"},
      {10005, "mac-hebrew"},
      {10006, "mac-greek1"},
      {10007, "mac-cyrillic"},
      {10008, "mac-schinese"},
      {10010, "mac-romania"},
      {10017, "mac-ukraine"},
      {10021, "mac-thai"},
      {10029, "mac-centeuro"},
      {10079, "mac-iselandic"},
      {10081, "mac-turkish"},
      {10082, "mac-croatia"},
      {28591, "8859-1"},
      {28592, "8859-2"},
      {28593, "8859-3"},
      {28594, "8859-4"},
      {28595, "8859-5"},
      {28596, "8859-6"},
      {28597, "8859-7"},
      {28598, "8859-8"},
      {28599, "8859-9"},
      {28605, "8859-15"},
      {65001, "utf-8"},
      {20866, "koi8-r"},
  };
  for (const auto& c : cases) {
    char buffer[12] = "unchanged";
    const char* name = charset_from_codepage(c.codepage, buffer);
    ASSERT_NE(nullptr, name) << c.codepage;
    EXPECT_STREQ(c.name, name) << c.codepage;
  }
  char buffer[12];
  EXPECT_EQ(nullptr, charset_from_codepage(10009, buffer));
  EXPECT_EQ(nullptr, charset_from_codepage(65000, buffer));
  EXPECT_EQ(nullptr, charset_from_codepage(4294967295u, buffer));
  EXPECT_EQ(cs_cp1250, get_charset(charset_from_codepage(28592, buffer)));
  EXPECT_EQ(cs_cp1252, get_charset(charset_from_codepage(10000, buffer)));
  EXPECT_EQ(cs_cp1251, get_charset(charset_from_codepage(1251, buffer)));
}

TEST(CatdocCodePages, CodePointAsUtf8) {
  const struct {
    unsigned codePoint;
    const char* utf8;
  } cases[] = {
      {0x0000, ""},
      {0x0041, "A"},
      {0x007F, "\x7F"},
      {0x0080, "\xC2\x80"},
      {0x00E9, "\xC3\xA9"},
      {0x07FF, "\xDF\xBF"},
      {0x0800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xD83D, "\xED\xA0\xBD"},  // a surrogate half on its own
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x1C, "\x1C"},  // no layout translation here
      {0xAD, "\xC2\xAD"},
  };
  for (const auto& c : cases) {
    char out[8];
    const int length = unicode_to_utf8(c.codePoint, out);
    EXPECT_EQ(static_cast<int>(std::strlen(c.utf8)), length) << c.codePoint;
    EXPECT_STREQ(c.utf8, out) << c.codePoint;
  }
}

TEST(CatdocCodePages, LayoutCodesOfConvertChar) {
  _OleDocState* state = catdoc_state_create(nullptr, nullptr);
  ASSERT_NE(nullptr, state);
  const struct {
    int codePoint;
    const char* text;
  } cases[] = {
      {0x1C, "\t"}, {0x1E, "\n"}, {0xAD, ""}, {'A', "A"}, {0x0402, "\xD0\x82"}, {0x20AC, "\xE2\x82\xAC"},
      {0, ""},      {'\n', "\n"}, {0x0C, "\x0C"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.text, convert_char(c.codePoint, state)) << c.codePoint;
  catdoc_state_destroy(state);
}

TEST(CatdocCodePages, ByteStringsToUtf8) {
  const struct {
    std::string data;
    unsigned codepage;
    bool strict;
    std::string expected;
  } cases[] = {
      {std::string("A\0B", 3), 1200, true, ""},
      {std::string("A\0B\0", 4), 1200, true, "AB"},
      {std::string("A\0\0\0B\0", 6), 1200, false, "A"},
      {std::string("\xAC\x20\x1\x4", 4), 1200, true, "\xE2\x82\xAC\xD0\x81"},
      {std::string("h\xC3\xA9\0\0", 5), 65001, true, "h\xC3\xA9"},
      {std::string("a\0b\0", 4), 65001, true, std::string("a\0b", 3)},
      {std::string("\0\0\0", 3), 65001, true, ""},
      {"caf\xE9 \x80", 1252, true, "caf\xC3\xA9 \xE2\x82\xAC"},
      {"a\x81z", 1252, true, "az"},
      {std::string("ab\0cd", 5), 1252, true, "ab"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", 1251, true, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"\x8A\xE8", 1250, true, "\xC5\xA0\xC4\x8D"},
      {"caf\xE9", 932, false, "caf\xC3\xA9"},
      {"caf\xE9", 932, true, ""},
      {"caf\xE9", 28591, false, "caf\xC3\xA9"},
      {"", 1252, true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, catdoc::cputil::string_data_to_utf8(c.data.data(), c.data.size(), c.codepage, c.strict))
        << c.codepage << " " << c.data;
  }
  EXPECT_EQ("", catdoc::cputil::string_data_to_utf8(nullptr, 4, 1252, false));
}

}  // namespace
