#include "src/dlp/cap/extract/catdoc/SummaryInformation.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "src/dlp/cap/extract/catdoc/OleReader.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"
#include "tests/dlp/cap/extract/catdoc/LegacyOfficeStreams.h"

// Property-set streams made field by field, and the two streams of a Word
// document saved by LibreOffice, as "name = value" lines.

namespace {

using legacy_office_test::DOCUMENT_SUMMARY_ID;
using legacy_office_test::le16;
using legacy_office_test::le32;
using legacy_office_test::SUMMARY_ID;
using legacy_office_test::utf16;

std::string padded(std::string value) {
  value.resize((value.size() + 3) / 4 * 4, '\0');
  return value;
}

const std::string USER_ID("\x05\xD5\xCD\xD5\x9C\x2E\x1B\x10\x93\x97\x08\x00\x2B\x2C\xF9\xAE", 16);
const std::string OTHER_ID(16, '\x42');

// Typed values.
std::string shortValue(unsigned value) { return le32(2) + le16(value) + le16(0); }
std::string intValue(uint32_t value) { return le32(3) + le32(value); }
std::string text8(const std::string& text) { return padded(le32(30) + le32(text.size() + 1) + text + '\0'); }
std::string text16(const std::u16string& text) {
  return padded(le32(31) + le32(text.size() + 1) + utf16(text) + std::string(2, '\0'));
}
// A dictionary of 8-bit names, or of UTF-16 names each padded to 4 bytes.
std::string dictionary(const std::vector<std::pair<uint32_t, std::string>>& names) {
  std::string value = le32(names.size());
  for (const auto& [id, name] : names) value += le32(id) + le32(name.size() + 1) + name + '\0';
  return padded(value);
}
std::string wideDictionary(const std::vector<std::pair<uint32_t, std::u16string>>& names) {
  std::string value = le32(names.size());
  for (const auto& [id, name] : names) value += le32(id) + le32(name.size() + 1) + padded(utf16(name + u'\0'));
  return value;
}

using Property = std::pair<uint32_t, std::string>;

// A section: size, count, the property entries, then the values in order.
std::string section(const std::vector<Property>& properties, uint32_t countOverride = 0) {
  std::string entries;
  std::string values;
  const size_t valueStart = 8 + 8 * properties.size();
  for (const Property& property : properties) {
    entries += le32(property.first) + le32(valueStart + values.size());
    values += property.second;
  }
  const uint32_t count = countOverride != 0 ? countOverride : properties.size();
  return le32(valueStart + values.size()) + le32(count) + entries + values;
}

// A stream of the sections, each after the previous one; `countOverride` changes
// the section count field only.
std::string propertySet(const std::vector<std::pair<std::string, std::string>>& sections, int countOverride = -1) {
  std::string header = le16(0xFFFE) + le16(0) + le32(0x00020006) + std::string(16, '\0');
  header += le32(countOverride >= 0 ? static_cast<uint32_t>(countOverride) : sections.size());
  std::string body;
  const size_t bodyStart = header.size() + 20 * sections.size();
  for (const auto& [id, data] : sections) {
    header += id + le32(bodyStart + body.size());
    body += data;
  }
  return header + body;
}

struct SummaryCase {
  const char* name;
  std::string stream;
  bool result;
  std::string expected;
};

void expectCases(const std::vector<SummaryCase>& cases) {
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "before\n";
    EXPECT_EQ(c.result, catdoc::get_document_summary_information(
                            reinterpret_cast<const unsigned char*>(c.stream.data()), c.stream.size(), out));
    EXPECT_EQ("before\n" + c.expected, out);
  }
}

const Property CP1252 = {1, shortValue(1252)};

TEST(CatdocSummaryInformation, SectionsAndNames) {
  std::vector<std::pair<std::string, std::string>> eleven(11, {SUMMARY_ID, section({CP1252, {2, text8("x")}})});
  std::vector<std::pair<std::string, std::string>> ten(10, {SUMMARY_ID, section({CP1252, {2, text8("x")}})});
  std::string tenLines;
  for (int i = 0; i < 10; ++i) tenLines += "Title = x\n";
  expectCases({
      {"title and author in property order, no line for the page count",
       propertySet({{SUMMARY_ID, section({CP1252, {2, text8("Budget")}, {14, intValue(3)}, {4, text8("Ann")}})}}),
       true, "Title = Budget\nAuthor = Ann\n"},
      {"standard names", propertySet({{SUMMARY_ID, section({CP1252, {3, text8("s")}, {8, text8("l")},
                                                            {18, text8("a")}, {0x80000000u, text8("en")},
                                                            {0x80000003u, text8("b")}, {20, text8("u")}})}}),
       true, "Subject = s\nLastauthor = l\nAppname = a\nLocale = en\nBehaviour = b\nUnknownStandardProperty = u\n"},
      {"company in the document summary",
       propertySet({{DOCUMENT_SUMMARY_ID, section({CP1252, {15, text8("Acme")}, {14, text8("Bob")},
                                                   {2, text8("Reports")}, {40, text8("?")}})}}),
       true, "Company = Acme\nManager = Bob\nCategory = Reports\nUnknownAdvancedProperty = ?\n"},
      {"two sections of one stream", propertySet({{DOCUMENT_SUMMARY_ID, section({CP1252, {15, text8("Acme")}})},
                                                  {USER_ID, section({CP1252, {2, text8("v")}})}}),
       true, "Company = Acme\nUserProperty_2 = v\n"},
      {"unknown format identifier is skipped",
       propertySet({{OTHER_ID, section({CP1252, {2, text8("no")}})},
                    {SUMMARY_ID, section({CP1252, {2, text8("yes")}})}}),
       true, "Title = yes\n"},
      {"11 sections", propertySet(eleven), false, ""},
      {"10 sections", propertySet(ten), true, tenLines},
      {"no sections", propertySet({}), true, ""},
      {"wrong byte order", "\xFF\xFE" + propertySet({{SUMMARY_ID, section({CP1252, {2, text8("x")}})}}).substr(2),
       false, ""},
      {"shorter than 28 bytes", propertySet({}).substr(0, 27), false, ""},
      {"empty", "", false, ""},
  });
}

TEST(CatdocSummaryInformation, CodePagesAndStrings) {
  expectCases({
      {"8-bit string without a code page is empty", propertySet({{SUMMARY_ID, section({{2, text8("Budget")}})}}),
       true, "Title = \n"},
      {"utf-16 string without a code page",
       propertySet({{SUMMARY_ID, section({{2, text16(u"Bud\u00e9get \u20ac")}})}}), true,
       "Title = Bud\xC3\xA9get \xE2\x82\xAC\n"},
      {"8-bit string in code page 1251",
       propertySet({{SUMMARY_ID, section({{1, shortValue(1251)}, {2, text8("\xCF\xF0\xE8")}})}}), true,
       "Title = \xD0\x9F\xD1\x80\xD0\xB8\n"},
      {"8-bit string in code page 65001",
       propertySet({{SUMMARY_ID, section({{2, text8("caf\xC3\xA9")}, {1, shortValue(65001)}})}}), true,
       "Title = caf\xC3\xA9\n"},
      {"code page of another type does not count",
       propertySet({{SUMMARY_ID, section({{1, intValue(1252)}, {2, text8("x")}})}}), true, "Title = \n"},
      {"empty string", propertySet({{SUMMARY_ID, section({CP1252, {2, text8("")}})}}), true, "Title = \n"},
      {"trailing zeros are dropped",
       propertySet({{SUMMARY_ID, section({CP1252, {2, le32(30) + le32(8) + std::string("ab\0\0\0\0\0\0", 8)},
                                          {3, le32(31) + le32(4) + utf16(u"cd") + std::string(4, '\0')}})}}),
       true, "Title = ab\nSubject = cd\n"},
      {"other value types give no line",
       propertySet({{SUMMARY_ID, section({CP1252, {10, le32(64) + std::string(8, '\1')}, {9, text8("3")}})}}), true,
       "Revnumber = 3\n"},
  });
}

TEST(CatdocSummaryInformation, UserDefinedDictionary) {
  const Property client = {5, text8("Contoso")};
  expectCases({
      {"dictionary names the property",
       propertySet({{USER_ID, section({CP1252, {0, dictionary({{5, "Client"}})}, client})}}), true,
       "Client = Contoso\n"},
      {"dictionary without entry 5",
       propertySet({{USER_ID, section({CP1252, {0, dictionary({{6, "Other"}})}, client})}}), true,
       "UserProperty_5 = Contoso\n"},
      {"no dictionary", propertySet({{USER_ID, section({CP1252, client})}}), true, "UserProperty_5 = Contoso\n"},
      {"later entry replaces an earlier one",
       propertySet({{USER_ID, section({CP1252, {0, dictionary({{5, "Old"}, {5, "New"}})}, client})}}), true,
       "New = Contoso\n"},
      {"empty name is not stored",
       propertySet({{USER_ID, section({CP1252, {0, dictionary({{5, "Kept"}, {5, ""}})}, client})}}), true,
       "Kept = Contoso\n"},
      {"dictionary applies to the properties after it",
       propertySet({{USER_ID, section({CP1252, client, {0, dictionary({{5, "Client"}})}, client})}}), true,
       "UserProperty_5 = Contoso\nClient = Contoso\n"},
      {"dictionary is dropped after its section",
       propertySet({{USER_ID, section({CP1252, {0, dictionary({{5, "Client"}})}})},
                    {USER_ID, section({CP1252, client})}}),
       true, "UserProperty_5 = Contoso\n"},
      {"dictionary without a code page has no usable names",
       propertySet({{USER_ID, section({{0, dictionary({{5, "Client"}})}, {5, text16(u"Contoso")}})}}), true,
       "UserProperty_5 = Contoso\n"},
      {"code page 1200 names, padded to 4 bytes",
       propertySet({{USER_ID, section({{1, shortValue(1200)},
                                       {0, wideDictionary({{5, u"Client"}, {6, u"Projekt \u00fc"}, {7, u"Ab"}})},
                                       {5, text16(u"Contoso")}, {6, text16(u"Apollo")}, {7, text16(u"x")}})}}),
       true, "Client = Contoso\nProjekt \xC3\xBC = Apollo\nAb = x\n"},
      {"dictionary entry count beyond the data",
       propertySet({{USER_ID, section({CP1252, client, {0, le32(0x7FFFFFFF) + le32(5) + le32(3) + "Ab"}})}}), true,
       "UserProperty_5 = Contoso\n"},
  });
}

TEST(CatdocSummaryInformation, OffsetsOutsideTheData) {
  const std::string good = section({CP1252, {2, text8("Budget")}, {4, text8("Ann")}});
  const std::string stream = propertySet({{SUMMARY_ID, good}});
  const size_t sectionStart = 28 + 20;
  // The author's value offset, then the title's, pointed past the end.
  std::string authorOutside = stream;
  authorOutside.replace(sectionStart + 8 + 8 * 2 + 4, 4, le32(0x10000));
  std::string titleOutside = stream;
  titleOutside.replace(sectionStart + 8 + 8 * 1 + 4, 4, le32(0xFFFFFFF0u));
  std::string codepageOutside = stream;
  codepageOutside.replace(sectionStart + 8 + 4, 4, le32(0x10000));
  std::string sectionOutside = stream;
  sectionOutside.replace(28 + 16, 4, le32(stream.size() - 4));
  std::string manyProperties = stream;
  manyProperties.replace(sectionStart + 4, 4, le32(0xFFFFFFFFu));
  std::string manyPropertiesNoCodepage = propertySet({{SUMMARY_ID, section({{2, text8("x")}}, 0xFFFFFFFFu)}});
  // A section starting 2 bytes after a 4-byte boundary: its entries are not aligned.
  std::string unaligned = propertySet({{SUMMARY_ID, std::string(2, '\0') + good}});
  unaligned.replace(28 + 16, 4, le32(28 + 20 + 2));
  const std::string longString = le32(30) + le32(1000) + "cut";
  const std::string longWide = le32(31) + le32(1000) + utf16(u"wide") + "z";
  expectCases({
      {"a value outside ends the walk", authorOutside, true, "Title = Budget\n"},
      {"a value outside before it ends the walk at once", titleOutside, true, ""},
      {"code page value outside skips the section", codepageOutside, true, ""},
      {"section offset leaves fewer than 8 bytes", sectionOutside, true, ""},
      {"section entry outside the data", propertySet({}, 1), true, ""},
      {"property count beyond the data", manyProperties, true, "Title = Budget\nAuthor = Ann\n"},
      {"property count beyond the data, no code page", manyPropertiesNoCodepage, true, ""},
      {"unaligned property entries", unaligned, true, ""},
      {"string longer than the data", propertySet({{SUMMARY_ID, section({CP1252, {2, longString}})}}), true,
       "Title = cut\n"},
      {"utf-16 string longer than the data, odd byte dropped",
       propertySet({{SUMMARY_ID, section({CP1252, {2, longWide}})}}), true, "Title = wide\n"},
      {"value shorter than 8 bytes at the end",
       propertySet({{SUMMARY_ID, section({CP1252, {2, le32(30) + le16(1)}})}}), true, ""},
  });
}

// Title, subject and authors of a Word document saved by LibreOffice, as
// python3-olefile reads them; LibreOffice keeps the company among the
// user-defined properties, whose section olefile does not read.
TEST(CatdocSummaryInformation, LibreOfficeDocumentMatchesOlefile) {
  qvp_test::TempRoot root;
  const std::string dir = root.dir();
  filter_test::writeFile(dir + "/meta.fodt",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
                         " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
                         " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
                         " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\""
                         " office:mimetype=\"application/vnd.oasis.opendocument.text\">\n"
                         "<office:meta><dc:title>Budget pl\xC3\xA4n</dc:title>"
                         "<meta:initial-creator>Ann Example</meta:initial-creator><dc:creator>Ann Example</dc:creator>"
                         "<dc:subject>Finance</dc:subject>"
                         "<meta:user-defined meta:name=\"Company\">Acme</meta:user-defined>"
                         "<meta:user-defined meta:name=\"Client\">Contoso</meta:user-defined></office:meta>\n"
                         "<office:body><office:text><text:p>Hello</text:p></office:text></office:body>\n"
                         "</office:document>\n");
  const qvp_test::RunResult converted = qvp_test::runToEnd(
      "/usr/bin/soffice",
      {"-env:UserInstallation=file://" + dir + "/lo-profile", "--headless", "--convert-to", "doc:MS Word 97",
       "--outdir", dir, dir + "/meta.fodt"},
      90000);
  if (converted.exitCode != 0 && access("/usr/bin/soffice", X_OK) != 0) GTEST_SKIP() << "LibreOffice is needed";
  const std::string path = dir + "/meta.doc";
  const qvp_test::RunResult oracle = qvp_test::runToEnd(
      "/usr/bin/python3",
      {"-c",
       "import sys\n"
       "try:\n  import olefile\nexcept ImportError:\n  sys.exit(77)\n"
       "m = olefile.OleFileIO(sys.argv[1]).get_metadata()\n"
       "for key in ('title', 'subject', 'author', 'last_saved_by', 'company'):\n"
       "  value = getattr(m, key)\n"
       "  print('%s=%s' % (key, '' if value is None else value.decode('utf-8')))\n",
       path},
      30000);
  if (oracle.exitCode == 77) GTEST_SKIP() << "python3-olefile is needed";
  ASSERT_EQ(0, oracle.exitCode) << "LibreOffice did not save " << path;
  EXPECT_EQ("title=Budget pl\xC3\xA4n\nsubject=Finance\nauthor=Ann Example\nlast_saved_by=Ann Example\ncompany=\n",
            oracle.output);

  std::string summary;
  std::string documentSummary;
  int streams = 0;
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  _OleDocState* state = catdoc_state_create(nullptr, nullptr);
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(file, ole_init(file, state));
  set_ole_func(state);
  while (_oleEntry* entry = ole_readdir(file, state)) {
    const std::string name = entry->name;
    std::string* out = name == "\x05SummaryInformation"           ? &summary
                       : name == "\x05" "DocumentSummaryInformation" ? &documentSummary
                                                                     : nullptr;
    if (out != nullptr && ole_open(entry) == 0) {
      ++streams;
      std::vector<unsigned char> data(16384);
      const size_t length = state->read(data.data(), 1, data.size(), entry);
      EXPECT_TRUE(catdoc::get_document_summary_information(data.data(), length, *out)) << name;
    }
    ole_close(entry);
  }
  catdoc_state_destroy(state);
  std::fclose(file);
  EXPECT_EQ(2, streams);

  const auto line = [](const std::string& key, const std::string& value) { return key + " = " + value + "\n"; };
  EXPECT_NE(summary.find(line("Title", "Budget pl\xC3\xA4n")), std::string::npos) << summary;
  EXPECT_NE(summary.find(line("Subject", "Finance")), std::string::npos) << summary;
  EXPECT_NE(summary.find(line("Author", "Ann Example")), std::string::npos) << summary;
  EXPECT_NE(summary.find(line("Lastauthor", "Ann Example")), std::string::npos) << summary;
  EXPECT_LT(summary.find("Title = "), summary.find("Author = "));
  EXPECT_EQ(line("Client", "Contoso") + line("Company", "Acme"), documentSummary);
}

}  // namespace
