#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/FilterChain.h"
#include "src/dlp/cap/extract/XlsxSharedStrings.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"

// The shared strings of workbooks made with Python's zipfile, against the strings
// ElementTree reads from the same part.

namespace {

using filter_test::readFile;
using filter_test::shell;
using filter_test::writeFile;

// Strings long enough that several of them straddle the 3072-byte pieces in
// which the part is read; one workbook keeps the part under an upper-case name.
const char WORKBOOKS_SCRIPT[] = R"PY(
import zipfile
from xml.sax.saxutils import escape
strings = ['Entry %03d: customer %s, card 4111 1111 1111 %04d' % (i, 'x' * (i % 53), i) for i in range(300)]
strings[7] = 'Fish & Chips <Ltd>'
items = ''.join('<si><t>%s</t></si>' % escape(s) for s in strings)
items += '<si><r><t>Rich </t></r><r><t>text</t></r></si>'
sst = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst '
       'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="301" uniqueCount="301">'
       + items + '</sst>')
sheet = '<?xml version="1.0"?>\n<worksheet><sheetData/></worksheet>'
for name, part in (('book.xlsx', 'xl/sharedStrings.xml'), ('upper.xlsx', 'XL/SHAREDSTRINGS.XML')):
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('xl/worksheets/sheet1.xml', sheet)
        z.writestr(part, sst)
with zipfile.ZipFile('nostrings.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('xl/worksheets/sheet1.xml', sheet)
)PY";

const char ORACLE_SCRIPT[] = R"PY(
import sys, zipfile
import xml.etree.ElementTree as ET
ns = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
root = ET.fromstring(zipfile.ZipFile('book.xlsx').read('xl/sharedStrings.xml'))
for si in root.iter(ns + 'si'):
    sys.stdout.write(''.join(t.text or '' for t in si.iter(ns + 't')) + '\n')
)PY";

class WorkbookFixtures {
 public:
  WorkbookFixtures() {
    writeFile(dir() + "/workbooks.py", WORKBOOKS_SCRIPT);
    writeFile(dir() + "/oracle.py", ORACLE_SCRIPT);
    EXPECT_TRUE(shell(dir(), "/usr/bin/python3 workbooks.py && /usr/bin/python3 oracle.py > strings.txt"));
  }
  std::string file(const std::string& name) const { return readFile(dir() + "/" + name); }
  const qvp_test::TempRoot& root() const { return root_; }
  std::vector<std::string> expectedStrings() const {
    std::vector<std::string> lines;
    std::istringstream in(file("strings.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string dir() const { return root_.dir(); }
  qvp_test::TempRoot root_;
};

// The tokenizer never starts an output call with white space, so a string that
// a call boundary cuts after a space may lose that space; its other characters are
// all there.
std::string withoutSpaces(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

std::vector<std::string> table(const std::string& bytes) {
  bool dropped = false;
  std::vector<std::string> strings = cf::extractXlsxSharedStringTable(bytes.data(), bytes.size(), {}, dropped);
  EXPECT_FALSE(dropped);
  return strings;
}

TEST(XlsxSharedStrings, ReadsEveryStringLikeElementTree) {
  WorkbookFixtures fixtures;
  const std::vector<std::string> expected = fixtures.expectedStrings();
  ASSERT_EQ(expected.size(), 301u);
  EXPECT_EQ(expected[7], "Fish & Chips <Ltd>");
  const std::vector<std::string> strings = table(fixtures.file("book.xlsx"));
  ASSERT_EQ(strings.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Entities stay as written by the tokenizer; every other string is whole,
    // also the ones that straddle two pieces of output (a straddling string
    // whose head were lost would differ in more than spaces).
    if (i == 7) {
      EXPECT_EQ(strings[i], "Fish &amp; Chips &lt;Ltd&gt;");
      continue;
    }
    EXPECT_EQ(withoutSpaces(strings[i]), withoutSpaces(expected[i])) << i;
  }
  EXPECT_EQ(strings.back(), "Rich text");
}

TEST(XlsxSharedStrings, FindsThePartWhateverItsCase) {
  WorkbookFixtures fixtures;
  EXPECT_EQ(table(fixtures.file("upper.xlsx")), table(fixtures.file("book.xlsx")));
}

TEST(XlsxSharedStrings, EmptyWhenThereIsNoTable) {
  WorkbookFixtures fixtures;
  const std::string book = fixtures.file("book.xlsx");
  const struct {
    std::string bytes;
    const char* what;
  } cases[] = {
      {fixtures.file("nostrings.xlsx"), "a workbook without shared strings"},
      {book.substr(0, book.size() / 2), "the first half of a workbook"},
      {"Plain text, not an archive.", "text"},
      {"", "nothing"},
  };
  for (const auto& c : cases) EXPECT_TRUE(table(c.bytes).empty()) << c.what;
}

// A table of more strings or text than the limits allow is dropped whole, with a
// WARN line that names the limit; up to the limits it is kept.
TEST(XlsxSharedStrings, ATableBeyondTheLimitsIsDropped) {
  WorkbookFixtures fixtures;
  fixtures.root().enableLog();
  const std::string book = fixtures.file("book.xlsx");
  const auto limited = [](size_t strings, uint64_t bytes) {
    cf::FilterSettings::Limits limits;
    limits.sharedStrings = strings;
    limits.sharedStringBytes = bytes;
    return limits;
  };
  const struct {
    cf::FilterSettings::Limits limits;
    bool dropped;
    const char* warning;
  } cases[] = {
      {limited(301, 1024 * 1024), false, nullptr},
      {limited(300, 1024 * 1024), true, "holds more than 300 strings"},
      {limited(1000, 4096), true, "holds more than 4096 bytes of text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limits.sharedStrings);
    bool dropped = !c.dropped;
    const std::vector<std::string> strings =
        cf::extractXlsxSharedStringTable(book.data(), book.size(), c.limits, dropped);
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(strings.size(), c.dropped ? 0u : 301u);
    if (c.warning != nullptr) {
      EXPECT_NE(fixtures.root().logText().find(std::string("Dropped the shared-string table of a workbook: its "
                                                   "sharedStrings.xml ") +
                                       c.warning),
                std::string::npos);
    }
  }
}

// A workbook of 2 million empty strings, a few hundred KB: its table is dropped
// at the default limit of 1,000,000 strings, its strings part is still read as
// text, and the chain hears that its cells show no strings.
TEST(XlsxSharedStrings, AWorkbookOfMillionsOfStringsIsReadAsText) {
  qvp_test::TempRoot root;
  root.enableLog();
  writeFile(root.dir() + "/many.py", R"PY(
import zipfile
sst = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst '
       'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
       '<si><t>Quarterly secret marker</t></si>' + '<si><t></t></si>' * 2000000 + '</sst>')
sheet = ('<?xml version="1.0"?>\n<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
         '<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData></worksheet>')
with zipfile.ZipFile('many.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', '<?xml version="1.0"?><Types/>')
    z.writestr('xl/worksheets/sheet1.xml', sheet)
    z.writestr('xl/sharedStrings.xml', sst)
)PY");
  ASSERT_TRUE(shell(root.dir(), "/usr/bin/python3 many.py"));
  const std::string bytes = readFile(root.dir() + "/many.xlsx");
  ASSERT_LT(bytes.size(), 256u * 1024);
  const std::string mime = filter_test::sniffMime(bytes.data(), bytes.size());
  ASSERT_EQ(mime, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");

  cf::FilterChain chain;
  filter_test::RecordingProvider provider;
  filter_test::feed(chain, provider, bytes, mime, 256 * 1024);
  EXPECT_NE(provider.text.find("Quarterly secret marker"), std::string::npos);
  ASSERT_FALSE(provider.cutShort.empty());
  EXPECT_EQ(provider.cutShort.front(), "the shared-string table is too large to hold; its cells show no strings");
  EXPECT_NE(root.logText().find("Dropped the shared-string table of a workbook: its sharedStrings.xml holds more "
                                "than 1000000 strings"),
            std::string::npos);
}

}  // namespace
