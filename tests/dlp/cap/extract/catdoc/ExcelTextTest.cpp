#include "src/dlp/cap/extract/catdoc/ExcelText.h"

#include <gtest/gtest.h>

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "src/dlp/cap/extract/catdoc/OleReader.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"
#include "tests/dlp/cap/extract/catdoc/LegacyOfficeStreams.h"

// Workbook streams made record by record, read from plain files as the extractor
// reads a workbook stream, and the sheets' comma-separated text they give.

namespace {

using legacy_office_test::le16;
using legacy_office_test::le32;
using legacy_office_test::biff::cellHeader;
using legacy_office_test::biff::record;
using legacy_office_test::biff::text8;

std::string ieee(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return le32(static_cast<uint32_t>(bits)) + le32(static_cast<uint32_t>(bits >> 32));
}

const std::string BOF8 = record(0x0809, le16(0x0600) + le16(0x0005) + std::string(12, '\0'));
const std::string BOF8_SHEET = record(0x0809, le16(0x0600) + le16(0x0010) + std::string(12, '\0'));
const std::string BOF5 = record(0x0809, le16(0x0500) + le16(0x0010) + std::string(4, '\0'));
const std::string BOF2 = record(0x0009, le16(0x0002) + le16(0x0010));
const std::string END = record(0x000A, "");

// A BIFF8 string: 16-bit count, option byte, characters (8-bit unless wide).
std::string text16(const std::u16string& text) {
  std::string bytes = le16(text.size()) + std::string(1, '\1');
  for (char16_t unit : text) bytes += le16(unit);
  return bytes;
}

std::string number(unsigned row, unsigned column, double value, unsigned xf = 0) {
  return record(0x0203, cellHeader(row, column, xf) + ieee(value));
}
std::string label(unsigned row, unsigned column, const std::string& text) {
  return record(0x0204, cellHeader(row, column) + text8(text));
}
std::string labelSst(unsigned row, unsigned column, uint32_t index) {
  return record(0x00FD, cellHeader(row, column) + le32(index));
}
std::string rk(unsigned row, unsigned column, uint32_t value, unsigned xf = 0) {
  return record(0x027E, cellHeader(row, column, xf) + le32(value));
}
// An XF record whose number format is `format`.
std::string xf(unsigned format) { return record(0x00E0, le16(0) + le16(format) + std::string(16, '\0')); }
// A formula cell whose result is not a number: type byte, then the value byte.
std::string formulaResult(unsigned row, unsigned column, unsigned type, unsigned value) {
  std::string result = {static_cast<char>(type), '\0', static_cast<char>(value), '\0', '\0', '\0', '\xFF', '\xFF'};
  return record(0x0006, cellHeader(row, column) + result + std::string(6, '\0') + le16(0));
}
std::string sst(uint32_t total, const std::vector<std::string>& strings) {
  std::string data = le32(total) + le32(strings.size());
  for (const std::string& s : strings) data += s;
  return record(0x00FC, data);
}

// XF 0 has the general format, XF 1 built-in format `format`.
std::string dateWorkbook(unsigned format, const std::string& before, double value) {
  return BOF8 + before + xf(0) + xf(format) + END + BOF8_SHEET + number(0, 0, value, 1) + END;
}

int collect(const char* text, int length, _OleDocState* state) {
  std::string* out = static_cast<std::string*>(state->user);
  if (length < 0) {
    out->append(text);
  } else {
    out->append(text, static_cast<size_t>(length));
  }
  return 0;
}

// The text do_table prints for a workbook stream held in a plain file.
std::string tableText(const std::string& stream) {
  qvp_test::TempRoot root;
  const std::string path = root.dir() + "/workbook.bin";
  filter_test::writeFile(path, stream);
  std::string out;
  _OleDocState* state = catdoc_state_create(collect, &out);
  EXPECT_NE(state, nullptr);
  FILE* file = std::fopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr);
  if (state == nullptr || file == nullptr) return out;
  set_std_func(state);
  do_table(file, state);
  std::fclose(file);
  catdoc_state_destroy(state);
  return out;
}

struct TableCase {
  const char* name;
  std::string stream;
  std::string text;
};

TEST(ExcelText, NumberAndTextCellsMakeOneLine) {
  EXPECT_EQ(tableText(BOF8 + END + BOF8_SHEET + number(0, 0, 1) + label(0, 1, "x") + END), "1,\"x\"\n\f");
}

TEST(ExcelText, CellRecords) {
  const TableCase cases[] = {
      {"rk integer over 100", BOF8 + rk(0, 0, 123u << 2 | 3) + END, "1.23\n\f"},
      {"rk negative integer", BOF8 + rk(0, 0, static_cast<uint32_t>(-7) << 2 | 2) + END, "-7\n\f"},
      {"rk double", BOF8 + rk(0, 0, 0x3FF80000) + END, "1.5\n\f"},
      {"rk double over 100", BOF8 + rk(0, 0, 0x40590000 | 1) + END, "1\n\f"},
      {"fifteen digits", BOF8 + number(0, 0, 1.0 / 3) + END, "0.333333333333333\n\f"},
      {"large number", BOF8 + number(0, 0, 1e20) + END, "1e+20\n\f"},
      {"integer record", BOF8 + record(0x0202, cellHeader(0, 0) + std::string(1, '\0') + le16(65535)) + END,
       "65535\n\f"},
      {"quote doubled", BOF8 + label(0, 0, "say \"hi\"") + END, "\"say \"\"hi\"\"\"\n\f"},
      {"numeric text unquoted", BOF8 + label(0, 0, "12.5") + label(0, 1, "12.5x") + END, "12.5,\"12.5x\"\n\f"},
      {"wide text", BOF8 + record(0x0204, cellHeader(0, 0) + text16(u"\u0416\u20AC")) + END,
       "\"\xD0\x96\xE2\x82\xAC\"\n\f"},
      {"rows and gaps", BOF8 + number(2, 2, 3) + number(0, 1, 1) + END, ",1\n,,3\n\f"},
      {"blank cell widens the row", BOF8 + number(0, 0, 1) + record(0x0201, cellHeader(0, 3)) + END, "1,,,\n\f"},
      {"mulblank widens to its last column",
       BOF8 + number(0, 0, 1) + record(0x00BE, cellHeader(0, 1) + le16(0) + le16(2)) + END, "1,,\n\f"},
      {"lone blank prints no line", BOF8 + record(0x0201, cellHeader(0, 0)) + END, "\f"},
      {"later record replaces the cell", BOF8 + number(0, 0, 1) + number(0, 0, 2) + END, "2\n\f"},
      {"mulrk",
       BOF8 + record(0x00BD, le16(1) + le16(1) + le16(0) + le32(5u << 2 | 2) + le16(0) + le32(6u << 2 | 2) + le16(2)) +
           END,
       ",5,6\n\f"},
      {"mulrk last column past the record",
       BOF8 + record(0x00BD, le16(0) + le16(0) + le16(0) + le32(5u << 2 | 2) + le16(0) + le32(6u << 2 | 2) +
                                 le16(60000)) +
           END,
       "5,6\n\f"},
      {"mulrk last column before the first", BOF8 + record(0x00BD, le16(0) + le16(3) + le16(0) + le32(10) + le16(1)) +
                                                   number(0, 0, 9) + END,
       "9\n\f"},
      {"column beyond the sheet is dropped", BOF8 + number(0, 0, 1) + number(0, 40000, 2) + END, "1\n\f"},
      {"short records are stepped over", BOF8 + record(0x0203, cellHeader(0, 0)) + number(0, 1, 4) + END, ",4\n\f"},
      {"formula number", BOF8 + record(0x0006, cellHeader(0, 0) + ieee(42) + std::string(8, '\0')) + END, "42\n\f"},
      {"formula string", BOF8 + formulaResult(0, 0, 0, 0) + record(0x0207, text8("made")) + END, "\"made\"\n\f"},
      {"formula boolean", BOF8 + formulaResult(0, 0, 1, 1) + formulaResult(0, 1, 1, 0) + END, "1,0\n\f"},
      {"formula error", BOF8 + formulaResult(0, 0, 2, 7) + END, "\"ERROR\"\n\f"},
      {"formula empty text", BOF8 + formulaResult(0, 1, 3, 0) + number(0, 0, 1) + END, "1,\n\f"},
      {"formula unknown result ends the workbook", BOF8 + number(0, 0, 1) + formulaResult(0, 1, 9, 0) + END, ""},
      {"string without a pending formula", BOF8 + number(0, 0, 1) + record(0x0207, text8("lost")) + END, "1\n\f"},
      {"pending formula survives a wider row",
       BOF8 + formulaResult(0, 0, 0, 0) + number(0, 100, 1) + record(0x0207, text8("late")) + END,
       std::string("\"late\"") + std::string(100, ',') + "1\n\f"},
      {"unreadable label ends the workbook",
       BOF8 + number(0, 0, 1) + END + BOF8_SHEET + number(0, 0, 2) + record(0x0204, cellHeader(0, 1) + "\x05\x07\x07") +
           END,
       "1\n\f"},
  };
  for (const TableCase& c : cases) EXPECT_EQ(tableText(c.stream), c.text) << c.name;
}

TEST(ExcelText, DatesAndTimes) {
  const std::string datemode1 = record(0x0022, le16(1));
  const std::string datemode0 = record(0x0022, le16(0));
  const TableCase cases[] = {
      {"format 14", dateWorkbook(14, "", 40000), "\"07-06-09\"\n\f"},
      {"1904 system", dateWorkbook(14, datemode1, 40000), "\"07-07-13\"\n\f"},
      {"datemode 0 keeps 1900", dateWorkbook(14, datemode0, 40000), "\"07-06-09\"\n\f"},
      {"redefined format 14", dateWorkbook(14, record(0x041E, le16(14) + text8("yyyy")), 40000), "40000\n\f"},
      {"redefining another format", dateWorkbook(14, record(0x041E, le16(15) + text8("yyyy")), 40000),
       "\"07-06-09\"\n\f"},
      {"format 15", dateWorkbook(15, "", 39939), "\"06-May-09\"\n\f"},
      {"format 16", dateWorkbook(16, "", 39939), "\"06-May\"\n\f"},
      {"format 17", dateWorkbook(17, "", 39939), "\"May-06\"\n\f"},
      {"format 18", dateWorkbook(18, "", 39939.75), "\"06:00 PM\"\n\f"},
      {"format 19", dateWorkbook(19, "", 0.25 + 1.0 / 86400), "\"06:00:01 AM\"\n\f"},
      {"format 20", dateWorkbook(20, "", 0.75), "\"18:00\"\n\f"},
      {"format 21", dateWorkbook(21, "", 0.5 + 61.0 / 86400), "\"12:01:01\"\n\f"},
      {"format 22", dateWorkbook(22, "", 40000.5), "\"07-06-09 12:00\"\n\f"},
      {"format 45", dateWorkbook(45, "", 61.0 / 86400), "\"01:01\"\n\f"},
      {"format 46", dateWorkbook(46, "", 40000 + 3723.0 / 86400), "\"01:02:03\"\n\f"},
      {"format 47", dateWorkbook(47, "", 3723.0 / 86400), "\"02:03\"\n\f"},
      {"general format", dateWorkbook(0, "", 40000), "40000\n\f"},
      {"format 23 is not a date", dateWorkbook(23, "", 40000), "40000\n\f"},
      {"xf index beyond the table", BOF8 + xf(14) + END + BOF8_SHEET + number(0, 0, 40000, 5) + END, "40000\n\f"},
      {"date beyond any calendar", dateWorkbook(14, "", 1e300), "\f"},
      {"rk date", BOF8 + xf(0) + xf(14) + rk(0, 0, 40000u << 2 | 2, 1) + END, "\"07-06-09\"\n\f"},
  };
  for (const TableCase& c : cases) EXPECT_EQ(tableText(c.stream), c.text) << c.name;
}

TEST(ExcelText, SharedStrings) {
  std::string split = BOF8;
  // "abc" then "\u0416": the string starts 8-bit and goes on 16-bit in the CONTINUE.
  split += record(0x00FC, le32(2) + le32(2) + le16(4) + std::string(1, '\0') + "abc");
  split += record(0x003C, std::string(1, '\1') + le16(0x0416) + text8("second"));
  split += labelSst(0, 0, 0) + labelSst(0, 1, 1) + END;

  // The header ends the SST record; the characters, 16-bit, all come in the CONTINUE.
  std::string headerOnly = BOF8 + record(0x00FC, le32(1) + le32(1) + le16(2) + std::string(1, '\0'));
  headerOnly += record(0x003C, std::string(1, '\1') + le16(0x0416) + le16('z')) + labelSst(0, 0, 0) + END;

  std::string rich = BOF8;
  // Two formatting runs and a 3-byte extension after the characters.
  rich += sst(1, {le16(2) + std::string(1, '\x0C') + le16(2) + le32(3) + "ok" + std::string(8, 'r') + "ext",
                  text8("next")});
  rich += labelSst(0, 0, 0) + labelSst(0, 1, 1) + END;

  const TableCase cases[] = {
      {"two strings", BOF8 + sst(2, {text8("a"), text8("b")}) + labelSst(0, 0, 1) + labelSst(0, 1, 0) + END,
       "\"b\",\"a\"\n\f"},
      {"split with a switch to 16-bit", split, "\"abc\xD0\x96\",\"second\"\n\f"},
      {"characters all in the continue", headerOnly, "\"\xD0\x96z\"\n\f"},
      {"runs and extension skipped", rich, "\"ok\",\"next\"\n\f"},
      {"index not below the count", BOF8 + sst(1, {text8("a")}) + labelSst(0, 0, 1) + END, ""},
      {"cell that already has text", BOF8 + sst(1, {text8("a")}) + number(0, 0, 1) + labelSst(0, 0, 0) + END, ""},
      {"label sst without a table", BOF8 + number(0, 0, 1) + END + BOF8_SHEET + labelSst(0, 0, 0) + END, "1\n\f"},
      {"table under 12 bytes", BOF8 + record(0x00FC, le32(1) + le32(1)) + number(0, 0, 1) + END, ""},
      {"total count 0", BOF8 + sst(0, {text8("a")}) + number(0, 0, 1) + END, ""},
      {"unique count over a million", BOF8 + record(0x00FC, le32(1) + le32(1000001) + text8("a")) + END, ""},
      {"extension past the data", BOF8 + sst(1, {le16(1) + std::string(1, '\x04') + le32(1000) + "a"}) + END, ""},
      {"run count past the data", BOF8 + sst(1, {le16(1) + std::string(1, '\x08') + le16(9) + "a"}) + END, ""},
      {"other continue records are ignored",
       BOF8 + number(0, 0, 1) + record(0x003C, "zz") + number(0, 1, 2) + END, "1,2\n\f"},
      {"fewer strings than announced", BOF8 + record(0x00FC, le32(3) + le32(3) + text8("a")) + labelSst(0, 0, 0) + END,
       "\"a\"\n\f"},
  };
  for (const TableCase& c : cases) EXPECT_EQ(tableText(c.stream), c.text) << c.name;
}

TEST(ExcelText, MoreThan65535SharedStrings) {
  constexpr uint32_t COUNT = 70001;
  // The SST record holds what fits; CONTINUE records carry the rest, cut between strings.
  auto name = [](uint32_t i) { return text8("s" + std::to_string(i)); };
  std::string stream = BOF8 + legacy_office_test::biff::sharedStringTable(COUNT, name);
  stream += labelSst(0, 0, 65536) + labelSst(0, 1, 70000) + labelSst(0, 2, 3) + END;
  EXPECT_EQ(tableText(stream), "\"s65536\",\"s70000\",\"s3\"\n\f");
}

TEST(ExcelText, WorkbookStructure) {
  const std::string filepass = record(0x002F, le16(1) + std::string(52, '\x11'));
  const TableCase cases[] = {
      {"sheets end with a form feed", BOF8 + END + BOF8_SHEET + number(0, 0, 1) + END + BOF8_SHEET + END +
                                          BOF8_SHEET + number(0, 0, 2) + END,
       "1\n\f2\n\f"},
      {"a bof prints the sheet before it", BOF8 + number(0, 0, 1) + BOF8_SHEET + number(0, 0, 2) + END,
       "1\n\f2\n\f"},
      {"no eof at the end", BOF8 + number(0, 0, 1), "1\n\f"},
      {"stream cut inside a record", BOF8 + number(0, 0, 1) + le16(0x0203) + le16(14), "1\n\f"},
      {"stream cut inside a record header", BOF8 + number(0, 0, 1) + "\x03", "1\n\f"},
      {"encrypted workbook", BOF8 + filepass + number(0, 0, 1) + END, ""},
      {"encrypted after a sheet", BOF8 + number(0, 0, 1) + END + filepass + number(0, 0, 2) + END, "1\n\f"},
      {"record of 18000 bytes", BOF8 + number(0, 0, 1) + END + le16(0x00FC) + le16(18000) + std::string(18000, 'x') +
                                    number(0, 0, 2) + END,
       "1\n\f"},
      {"record of 17999 bytes", BOF8 + record(0x1234, std::string(17999, 'x')) + number(0, 0, 2) + END, "2\n\f"},
      {"bytes before the bof are skipped 126 at a time",
       record(0x1234, std::string(126, 'x')) + record(0x5678, std::string(126, 'y')) + BOF8 + number(0, 0, 3) + END,
       "3\n\f"},
      {"nothing but junk", std::string(300, 'j'), ""},
      {"empty stream", "", ""},
      {"bof of an odd length", record(0x0809, std::string(10, '\0')) + number(0, 0, 1) + END, ""},
      {"biff5", BOF5 + record(0x0204, cellHeader(0, 1) + le16(5) + "BIFF5") + number(0, 0, 5) + END,
       "5,\"BIFF5\"\n\f"},
      {"biff2 number", BOF2 + record(0x0003, le16(0) + le16(0) + std::string(3, '\0') + ieee(2.5)) + END, "2.5\n\f"},
      {"biff3 number", record(0x0209, le16(0x0300) + le16(0x0010) + le16(0)) + number(0, 0, 3.5) + END, "3.5\n\f"},
      {"biff4 xf picks the date format",
       record(0x0409, le16(0x0400) + le16(0x0010) + le16(0)) + record(0x0443, std::string(1, '\0') + "\x0E" +
                                                                                  std::string(10, '\0')) +
           number(0, 0, 40000, 0) + END,
       "\"07-06-09\"\n\f"},
  };
  for (const TableCase& c : cases) EXPECT_EQ(tableText(c.stream), c.text) << c.name;
}

TEST(ExcelText, CodePages) {
  const TableCase cases[] = {
      {"cp1252 by default", BOF8 + label(0, 0, "caf\xE9 \x80") + END, "\"caf\xC3\xA9 \xE2\x82\xAC\"\n\f"},
      {"cp1251", BOF8 + record(0x0042, le16(1251)) + label(0, 0, "\xC0") + END, "\"\xD0\x90\"\n\f"},
      {"cp1250", BOF8 + record(0x0042, le16(1250)) + label(0, 0, "\x8A") + END, "\"\xC5\xA0\"\n\f"},
      {"1200 reads 8-bit text as Latin-1", BOF8 + record(0x0042, le16(1200)) + label(0, 0, "\x80\xE9") + END,
       "\"\xC2\x80\xC3\xA9\"\n\f"},
      {"unknown code page keeps the table", BOF8 + record(0x0042, le16(1251)) + record(0x0042, le16(65000)) +
                                                label(0, 0, "\xC0") + END,
       "\"\xD0\x90\"\n\f"},
  };
  for (const TableCase& c : cases) EXPECT_EQ(tableText(c.stream), c.text) << c.name;
}

// A German locale, made for the test: month names, AM/PM and the decimal comma of
// the process locale must not reach the sheet text.
TEST(ExcelText, DatesAndNumbersIgnoreTheProcessLocale) {
  qvp_test::TempRoot root;
  const std::string locales = root.dir() + "/locales";
  qvp_test::makeDirectories(locales);
  const qvp_test::RunResult made =
      qvp_test::runToEnd("/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", locales + "/de_DE.UTF-8"}, 60000);
  setenv("LOCPATH", locales.c_str(), 1);
  const char* german = made.exitCode == 0 ? std::setlocale(LC_ALL, "de_DE.UTF-8") : nullptr;
  if (german == nullptr) {
    unsetenv("LOCPATH");
    GTEST_SKIP() << "no German locale can be made here";
  }
  char month[16];
  struct tm may = {};
  may.tm_mday = 6;
  may.tm_mon = 4;
  may.tm_year = 109;
  std::strftime(month, sizeof(month), "%b", &may);
  EXPECT_STRNE(month, "May") << "the locale did not take";

  const std::string stream = BOF8 + xf(0) + xf(15) + xf(18) + END + BOF8_SHEET + number(0, 0, 39939, 1) +
                             number(0, 1, 39939.75, 2) + number(0, 2, 1.5) + label(0, 3, "2.5") + END;
  const std::string text = tableText(stream);
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  EXPECT_EQ(text, "\"06-May-09\",\"06:00 PM\",1.5,2.5\n\f");
}

TEST(ExcelText, CopyUnicodeStringStaysInsideItsBytes) {
  _OleDocState* state = catdoc_state_create(collect, nullptr);
  ASSERT_NE(state, nullptr);
  struct Case {
    const char* name;
    std::string bytes;
    const char* text;  // null: not a string
    size_t consumed;
  };
  const Case cases[] = {
      {"16-bit count", text8("abc") + "zz", "abc", 6},
      {"8-bit count", std::string("\x02\x00", 2) + "hi" + "zz", "hi", 4},
      {"wide", text16(u"\u00e9t\u00e9"), "\xC3\xA9t\xC3\xA9", 9},
      {"characters cut at the end", le16(10) + std::string(1, '\0') + "abc", "abc", 6},
      {"half a wide character", le16(2) + std::string(1, '\1') + le16('a') + "b", "a", 5},
      {"runs skipped", le16(1) + std::string(1, '\x08') + le16(1) + "a" + "rrrr", "a", 10},
      {"extension skipped", le16(1) + std::string(1, '\x04') + le32(2) + "a" + "ee", "a", 10},
      {"runs past the end", le16(1) + std::string(1, '\x08') + le16(2) + "a" + "rrrr", nullptr, 0},
      {"extension past the end", le16(1) + std::string(1, '\x04') + le32(0xFFFFFFFF) + "a", nullptr, 0},
      {"run count cut", le16(1) + std::string(1, '\x08') + "\x01", nullptr, 0},
      {"no option byte", "\x03\x07\x07zzz", nullptr, 0},
      {"one byte", "\x01", nullptr, 0},
      {"nothing", "", nullptr, 0},
      {"empty string", le16(0) + std::string(1, '\0'), "", 3},
  };
  for (const Case& c : cases) {
    const unsigned char* start = reinterpret_cast<const unsigned char*>(c.bytes.data());
    const unsigned char* cursor = start;
    char* text = copy_unicode_string(&cursor, 0, start, start + c.bytes.size(), state);
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr) << c.name;
      EXPECT_EQ(cursor, start) << c.name;
    } else {
      ASSERT_NE(text, nullptr) << c.name;
      EXPECT_STREQ(text, c.text) << c.name;
      EXPECT_EQ(static_cast<size_t>(cursor - start), c.consumed) << c.name;
    }
    free(text);
  }
  catdoc_state_destroy(state);
}

TEST(ExcelText, RkValues) {
  struct Case {
    uint32_t rk;
    double value;
  };
  const Case cases[] = {
      {123u << 2 | 3, 1.23}, {123u << 2 | 2, 123},  {0xFFFFFFFEu, -1},   {0x80000002u, -536870912.0},
      {0x3FF00000u, 1.0},    {0x3FF00001u, 0.01},   {0xC0000000u, -2.0}, {0, 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(rk_to_double(c.rk), c.value) << std::hex << c.rk;
}

TEST(ExcelText, SheetGrowsAndFrees) {
  _OleDocState* state = catdoc_state_create(collect, nullptr);
  ASSERT_NE(state, nullptr);
  char** far = xls_allocate_cell(1000, 255, state);
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(*far, nullptr);
  EXPECT_EQ(state->rowCount, 1001);
  EXPECT_EQ(state->rows[1000].last, 255);
  EXPECT_EQ(state->rows[999].last, -1);
  EXPECT_EQ(xls_allocate_cell(0, XLS_MAX_COLUMNS, state), nullptr);
  *far = strdup("x");
  free_sheet(state);
  EXPECT_EQ(state->rowCount, 0);
  EXPECT_EQ(state->rows, nullptr);
  catdoc_state_destroy(state);
}

std::string oracleScript() {
  std::string folder = __FILE__;
  folder.erase(folder.find_last_of('/'));
  return folder + "/xls_oracle.py";
}

// The text do_table prints for the workbook stream of a compound file, read
// through the compound-file stream functions. A compound file without a mini
// stream (xlwt writes such files) is refused by the reader; its workbook stream is
// then taken out with olefile and read as a plain stream.
std::string compoundFileText(const std::string& path, bool* readThroughOle = nullptr) {
  std::string out;
  FILE* file = std::fopen(path.c_str(), "rb");
  _OleDocState* state = catdoc_state_create(collect, &out);
  EXPECT_NE(file, nullptr) << path;
  EXPECT_NE(state, nullptr);
  if (file != nullptr && state != nullptr) {
    const bool compound = ole_init(file, state) == file;
    if (readThroughOle != nullptr) *readThroughOle = compound;
    if (compound) {
      int workbooks = 0;
      while (_oleEntry* entry = ole_readdir(file, state)) {
        if ((strcasecmp(entry->name, "Workbook") == 0 || strcasecmp(entry->name, "Book") == 0) &&
            ole_open(entry) == 0) {
          ++workbooks;
          set_ole_func(state);
          do_table(entry, state);
          set_std_func(state);
        }
        ole_close(entry);
      }
      EXPECT_EQ(workbooks, 1) << path;
    } else {
      const qvp_test::RunResult extracted =
          qvp_test::runToEnd("/usr/bin/python3", {oracleScript(), "stream", path}, 60000);
      EXPECT_EQ(extracted.exitCode, 0) << path;
      catdoc_state_destroy(state);
      std::fclose(file);
      return tableText(filter_test::readFile(path + ".stream"));
    }
  }
  catdoc_state_destroy(state);
  if (file != nullptr) std::fclose(file);
  return out;
}

// Runs of letters, digits and non-ASCII bytes that hold at least one letter: the
// words two tools print alike even where they lay out and format numbers apart.
std::vector<std::string> letterWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool letter = false;
  for (size_t i = 0; i <= text.size(); ++i) {
    const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
    if (std::isalnum(c) || c >= 0x80) {
      word += static_cast<char>(c);
      letter = letter || !std::isdigit(c);
    } else {
      if (letter) words.push_back(word);
      word.clear();
      letter = false;
    }
  }
  return words;
}

const char* const XLWT_WORKBOOKS[] = {"dates1900.xls", "dates1904.xls", "values.xls", "strings.xls"};

TEST(ExcelTextOracle, XlwtWorkbooksGiveTheCellsXlrdReads) {
  qvp_test::TempRoot root;
  const qvp_test::RunResult made = qvp_test::runToEnd("/usr/bin/python3", {oracleScript(), "make", root.dir()}, 60000);
  if (made.exitCode == 77) GTEST_SKIP() << "python3-xlwt and python3-xlrd are needed";
  ASSERT_EQ(made.exitCode, 0);
  for (const char* name : XLWT_WORKBOOKS) {
    const std::string path = root.dir() + "/" + name;
    const qvp_test::RunResult expected =
        qvp_test::runToEnd("/usr/bin/python3", {oracleScript(), "expect", path}, 60000);
    ASSERT_EQ(expected.exitCode, 0) << name;
    EXPECT_EQ(compoundFileText(path), expected.output) << name;
  }
}

// LibreOffice saves formulas with their results: a text result in a STRING record
// after the formula, booleans and errors in the formula record itself.
TEST(ExcelTextOracle, LibreOfficeWorkbookGivesTheCellsXlrdReads) {
  qvp_test::TempRoot root;
  const std::string dir = root.dir();
  ASSERT_EQ(qvp_test::runToEnd("/usr/bin/python3", {oracleScript(), "fods", dir}, 60000).exitCode, 0);
  const qvp_test::RunResult converted =
      qvp_test::runToEnd("/usr/bin/soffice",
                         {"-env:UserInstallation=file://" + dir + "/lo-profile", "--headless", "--convert-to",
                          "xls:MS Excel 97", "--outdir", dir, dir + "/formulas.fods"},
                         90000);
  if (converted.exitCode != 0 && access("/usr/bin/soffice", X_OK) != 0) GTEST_SKIP() << "LibreOffice is needed";
  const std::string path = dir + "/formulas.xls";
  const qvp_test::RunResult expected = qvp_test::runToEnd("/usr/bin/python3", {oracleScript(), "expect", path}, 60000);
  if (expected.exitCode == 77) GTEST_SKIP() << "python3-xlrd is needed";
  ASSERT_EQ(expected.exitCode, 0) << "LibreOffice did not save " << path;
  EXPECT_NE(expected.output.find("\"alpha beta!\",1,0,6"), std::string::npos) << expected.output;
  bool readThroughOle = false;
  EXPECT_EQ(compoundFileText(path, &readThroughOle), expected.output);
  EXPECT_TRUE(readThroughOle);
}

// xls2csv drifts by a day on some dates of the 1900 system and wraps shared-string
// indexes at 65536, so it is compared on the 1904 dates and on the first 65536
// strings; xlrd checks the rest.
TEST(ExcelTextOracle, Xls2csvPrintsTheSameWords) {
  qvp_test::TempRoot root;
  const qvp_test::RunResult made = qvp_test::runToEnd("/usr/bin/python3", {oracleScript(), "make", root.dir()}, 60000);
  if (made.exitCode == 77) GTEST_SKIP() << "python3-xlwt is needed";
  ASSERT_EQ(made.exitCode, 0);
  const struct {
    const char* name;
    size_t words;
  } cases[] = {{"dates1904.xls", 1000}, {"values.xls", 1000}, {"strings.xls", 65536}};
  for (const auto& c : cases) {
    const std::string path = root.dir() + "/" + c.name;
    const qvp_test::RunResult oracle = qvp_test::runToEnd("/usr/bin/xls2csv", {"-d", "utf-8", path}, 60000);
    ASSERT_EQ(oracle.exitCode, 0) << c.name << ": catdoc's xls2csv is needed";
    std::vector<std::string> expected = letterWords(oracle.output);
    std::vector<std::string> actual = letterWords(compoundFileText(path));
    EXPECT_FALSE(expected.empty()) << c.name;
    expected.resize(std::min(expected.size(), c.words));
    actual.resize(std::min(actual.size(), c.words));
    EXPECT_EQ(actual, expected) << c.name;
  }
}

}  // namespace
