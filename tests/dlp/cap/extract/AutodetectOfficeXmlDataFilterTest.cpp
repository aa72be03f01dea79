#include "src/dlp/cap/extract/AutodetectOfficeXmlDataFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <boost/locale/encoding.hpp>

#include "support/FilterTestSupport.h"
#include "src/dlp/cap/extract/IdFilter.h"
#include "src/dlp/cap/extract/NullFilter.h"

namespace {

using filter_test::CHUNK_SIZES;
using filter_test::runFilter;

const std::string WORD_ROOT =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<w:document xmlns:wpc=\"http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas\" "
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" mc:Ignorable=\"w14\">";
const std::string SHEET_ROOT =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
const std::string ODF_ROOT =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">";

std::string paragraph(const std::string& text) {
  return "<w:p w:rsidR=\"00AB12CD\"><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

std::string wordDocument(const std::string& body) { return WORD_ROOT + "<w:body>" + body + "</w:body></w:document>"; }

std::string worksheet(const std::string& rows) {
  return SHEET_ROOT + "<dimension ref=\"A1:B2\"/><sheetData>" + rows + "</sheetData></worksheet>";
}

std::string withoutWhiteSpace(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
             text.end());
  return text;
}

struct TextCase {
  const char* name;
  std::string input;
  std::string text;
  // Separators need output earlier in the same call, and shared-string indexes
  // their digits: below the input's size only the words stay, and only in
  // content without shared strings.
  bool sameWordsInSmallChunks;
};

const std::vector<TextCase>& textCases() {
  static const std::vector<TextCase> cases = {
      {"WordParagraphsEndInNewlines", wordDocument(paragraph("Hello") + paragraph("World")), "Hello\nWorld\n", true},
      {"WordHeader",
       WORD_ROOT.substr(0, WORD_ROOT.find("<w:document")) +
           "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + paragraph("Top") +
           paragraph("Secret") + "</w:hdr>",
       "Top\nSecret\n", true},
      {"PreservedRunIsFollowedByASpace",
       wordDocument("<w:p><w:r><w:t xml:space=\"preserve\">card</w:t></w:r><w:r><w:t>4111</w:t></w:r></w:p>"),
       "card 4111\n", true},
      {"PreservedRunEndingInASpaceGetsNoSecond",
       wordDocument("<w:p><w:r><w:t xml:space=\"preserve\">card </w:t></w:r><w:r><w:t>4111</w:t></w:r></w:p>"),
       "card 4111\n", true},
      {"BreaksAndTabsSeparateWords",
       wordDocument("<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/><w:t>d</w:t></w:r></w:p>"),
       "a b c d\n", true},
      {"EmptyParagraphWithAttributesEndsALine",
       wordDocument("<w:r><w:t>one</w:t></w:r><w:p w:rsidR=\"00AB\"/><w:r><w:t>two</w:t></w:r>"), "one\ntwo", true},
      {"TextAlongAPathIsItsOwnLine",
       wordDocument(paragraph("Before") +
                    "<w:p><w:r><w:pict><v:shape id=\"s1\"><v:textpath style=\"font:36pt\" string=\"Drawn words\"/>"
                    "</v:shape></w:pict></w:r><w:r><w:t>After</w:t></w:r></w:p>"),
       "Before\nDrawn words\nAfter\n", true},
      {"EmptyTextPathWritesNothing",
       wordDocument("<w:p><w:r><w:t>x</w:t><v:textpath string=\"\"/><w:t>y</w:t></w:r></w:p>"), "xy\n", true},
      {"RootInAnotherNamespaceIsGenericXml",
       "<w:document xmlns:w=\"urn:example:other\"><w:body>" + paragraph("Hello") + paragraph("World") +
           "</w:body></w:document>",
       "Hello World", true},
      {"RootElsewhereThanAtTheTop", "<wrapper>" + wordDocument(paragraph("Hello")) + "</wrapper>", "Hello\n", true},
      {"OpenDocumentParagraphs",
       ODF_ROOT + "<office:body><office:text><text:p text:style-name=\"P1\">First</text:p>"
                  "<text:p>Second</text:p></office:text></office:body></office:document-content>",
       "First\n Second\n", true},
      {"XhtmlElementsAreSeparated",
       "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Page</title></head>"
       "<body><h1>Title</h1><p>One</p><p>Two<b>bold</b></p></body></html>",
       "Page Title One Two bold", true},
      {"PlainHtml", "<html>\n<body><div>a</div><div>b</div></body></html>", "a b", true},
      {"WorksheetCellsAndRows",
       worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>42</v></c></row>"
                 "<row r=\"2\"><c r=\"A2\"><v>3.5</v></c><c r=\"B2\" t=\"str\"><f>A2</f><v>x</v></c></row>"),
       "1\t42\n\t3.5\tA2x", true},
      {"SpreadsheetComments",
       "<comments xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><authors><author>Ann</author>"
       "</authors><commentList><comment ref=\"A1\" authorId=\"0\"><text><r><t>Note</t></r><r><t>text</t></r>"
       "</text></comment></commentList></comments>",
       "AnnNotetext", true},
  };
  return cases;
}

TEST(AutodetectOfficeXmlDataFilterText, SeparatesWordsByDocumentKind) {
  for (const TextCase& c : textCases()) {
    for (size_t chunk : CHUNK_SIZES) {
      SCOPED_TRACE(std::string(c.name) + " at chunk " + std::to_string(chunk));
      cf::AutodetectOfficeXmlDataFilter filter(cf::FilterSettings(), nullptr);
      const filter_test::FilterRun run = runFilter(filter, c.input, chunk);
      EXPECT_FALSE(run.stalled);
      if (chunk >= c.input.size()) {
        EXPECT_EQ(run.output, c.text);
      } else if (c.sameWordsInSmallChunks) {
        EXPECT_EQ(withoutWhiteSpace(run.output), withoutWhiteSpace(c.text));
      }
    }
  }
}

const std::string SHARED_ROWS =
    "<row r=\"1\" spans=\"1:2\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>42</v></c></row>"
    "<row r=\"2\" spans=\"1:2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\" s=\"1\" t=\"s\"><v>7</v></c></row>";

struct SharedStringCase {
  const char* name;
  std::string rows;
  std::vector<std::string> table;
  std::string text;
};

TEST(AutodetectOfficeXmlDataFilterSharedStrings, ShowsTheParentsStrings) {
  const SharedStringCase cases[] = {
      {"IndexesInTheTable", SHARED_ROWS, {"Name", "Card", "", "", "", "", "", "4111 1111 1111 1111"},
       "Name\t42\n\tCard\t4111 1111 1111 1111"},
      {"IndexBeyondTheTableLeavesAnEmptyCell", SHARED_ROWS, {"Name", "Card"}, "Name\t42\n\tCard\t"},
      {"EmptyTableLeavesEmptyCells", SHARED_ROWS, {}, "42\n\t"},
      {"EightDigitsStayDigits", "<row><c t=\"s\"><v>12345678</v></c></row>", {"a"}, "12345678"},
      {"SevenDigitsAreAnIndex", "<row><c t=\"s\"><v>0000001</v></c></row>", {"a", "b"}, "b"},
      {"NoDigitsStayAsWritten", "<row><c t=\"s\"><v>x</v></c></row>", {"a"}, "x"},
      {"NumberCellsAreNotLookedUp", "<row><c t=\"n\"><v>0</v></c><c><v>1</v></c></row>", {"a", "b"}, "0\t1"},
      {"InlineStringCell", "<row><c t=\"inlineStr\"><is><t>inline</t></is></c></row>", {"a"}, "inline"},
  };
  for (const SharedStringCase& c : cases) {
    const std::string input = worksheet(c.rows);
    for (size_t chunk : {size_t{4096}, size_t{65536}, size_t{256 * 1024}}) {
      SCOPED_TRACE(std::string(c.name) + " at chunk " + std::to_string(chunk));
      cf::IdFilter parent{cf::FilterSettings()};
      parent.setStringTable(std::vector<std::string>(c.table));
      cf::AutodetectOfficeXmlDataFilter filter(cf::FilterSettings(), &parent);
      EXPECT_EQ(runFilter(filter, input, chunk).output, c.text);
    }
  }
}

TEST(AutodetectOfficeXmlDataFilterSharedStrings, TakesTheTableOfANullFilterParent) {
  cf::NullFilter parent;
  parent.setStringTable({"secret"});
  cf::AutodetectOfficeXmlDataFilter filter(cf::FilterSettings(), &parent);
  EXPECT_EQ(runFilter(filter, worksheet(SHARED_ROWS), 65536).output, "secret\t42\n\t");
}

TEST(AutodetectOfficeXmlDataFilterSharedStrings, WithoutParentIndexesStay) {
  cf::AutodetectOfficeXmlDataFilter filter(cf::FilterSettings(), nullptr);
  EXPECT_EQ(runFilter(filter, worksheet(SHARED_ROWS), 65536).output, "0\t42\n\t1\t7");
}

TEST(AutodetectOfficeXmlDataFilterSharedStrings, OnlyDigitsOfTheSameCallAreAnIndex) {
  const std::string head = worksheet("<row><c t=\"s\"><v>");
  const std::string prefix = head.substr(0, head.find("</sheetData>"));
  const std::string tail = "</v></c></row></sheetData></worksheet>";
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    std::string text;
  };
  const Case cases[] = {
      {"AllDigitsInTheEarlierCall", prefix + "12", tail, "12"},
      {"OneDigitInTheEarlierCall", prefix + "1", "2" + tail, "1two"},
      {"AllDigitsInTheLastCall", prefix, "12" + tail, "twelve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cf::IdFilter parent{cf::FilterSettings()};
    std::vector<std::string> table(13, "");
    table[2] = "two";
    table[12] = "twelve";
    parent.setStringTable(std::move(table));
    cf::AutodetectOfficeXmlDataFilter filter(cf::FilterSettings(), &parent);
    const std::string first = runFilter(filter, c.first, 65536, 65536, false).output;
    EXPECT_EQ(first + runFilter(filter, c.second, 65536).output, c.text);
  }
}

TEST(AutodetectOfficeXmlDataFilterSharedStrings, StringIsCutAtTheEndOfTheOutput) {
  cf::IdFilter parent{cf::FilterSettings()};
  parent.setStringTable({std::string(100, 'S')});
  cf::AutodetectOfficeXmlDataFilter filter(cf::FilterSettings(), &parent);
  runFilter(filter, SHEET_ROOT + "<sheetData><row>", 65536, 65536, false);
  const std::string cell = "<c t=\"s\"><v>0</v></c>";
  const filter_test::FilterRun run = runFilter(filter, cell, cell.size(), cell.size());
  EXPECT_EQ(run.output, std::string(cell.size(), 'S'));
}

TEST(AutodetectOfficeXmlDataFilterOutput, NeverBeginsACallWithASeparator) {
  cf::AutodetectOfficeXmlDataFilter filter(cf::FilterSettings(), nullptr);
  const std::string sheet = worksheet("<row><c><v>1</v></c></row><row><c><v>2</v></c></row>");
  // The second call begins at the second row: its row and cell add nothing.
  const std::string first = sheet.substr(0, sheet.find("<row>", sheet.find("</row>")));
  const std::string second = sheet.substr(first.size());
  EXPECT_EQ(runFilter(filter, first, 65536, 65536, false).output, "1");
  EXPECT_EQ(runFilter(filter, second, 65536).output, "2");
}

TEST(AutodetectOfficeXmlDataFilterOutput, TextAlongAPathStaysInsideTheOutput) {
  cf::AutodetectOfficeXmlDataFilter filter(cf::FilterSettings(), nullptr);
  runFilter(filter, WORD_ROOT + "<w:body><w:p><w:r><w:t>a</w:t>", 65536, 65536, false);
  const std::string shape = "<v:textpath string=\"" + std::string(200, 'P') + "\"/>";
  const filter_test::FilterRun run = runFilter(filter, shape, shape.size(), 64);
  EXPECT_EQ(run.output, std::string(64, 'P'));
}

// Markup in any charset comes out in UTF-8: by its byte-order mark, by the
// charset it declares (XML declaration, meta element), by the zero bytes of
// UTF-16, or, with none of these, as plain text is read (UTF-8 when valid,
// otherwise the detected charset). A declaration that would misread the
// markup's own ASCII, or that calls UTF-8 beyond ASCII something else, is not
// believed.
TEST(AutodetectOfficeXmlDataFilterText, DecodesTheTextOfMarkupInAnyCharset) {
  namespace conv = boost::locale::conv;
  const std::string french = "Fran\xC3\xA7ois Pinard a pr\xC3\xA9par\xC3\xA9 le rapport de d\xC3\xA9" "cembre";
  const std::string czech = "Jan Dvo\xC5\x99\xC3\xA1k p\xC5\x99ipravil zpr\xC3\xA1vu";
  const std::string japanese = "\xE3\x81\x93\xE3\x81\xAE\xE8\xB3\x87\xE6\x96\x99\xE3\x81\xAF "
                               "\xE7\xA4\xBE\xE5\xA4\x96\xE7\xA7\x98 \xE3\x81\xA7\xE3\x81\x99";
  const auto page = [](const std::string& head, const std::string& text) {
    return "<!DOCTYPE html>\n<html><head>" + head + "<title>t</title></head><body><p>" + text + "</p></body></html>\n";
  };
  const auto xml = [](const std::string& declaration, const std::string& text) {
    return "<?xml version=\"1.0\"" + declaration + "?>\n<notes><note>" + text + "</note></notes>\n";
  };
  const auto in = [](const std::string& utf8, const char* charset) { return conv::from_utf(utf8, charset); };
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"UTF-8", page("", french), french},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + page("", french), french},
      {"Latin-1 declared by meta", in(page("<meta charset=\"ISO-8859-1\">", french), "ISO-8859-1"), french},
      {"Latin-1 declared in another case", in(page("<META CHARSET=iso-8859-1>", french), "ISO-8859-1"), french},
      {"cp1252 declared by http-equiv",
       in(page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">", french),
          "WINDOWS-1252"),
       french},
      {"Latin-2 declared", in(xml(" encoding=\"ISO-8859-2\"", czech), "ISO-8859-2"), czech},
      {"Shift-JIS declared", in(xml(" encoding=\"Shift_JIS\"", japanese), "SHIFT_JIS"), japanese},
      {"Latin-1 undeclared", in(page("", french), "ISO-8859-1"), french},
      {"Shift-JIS undeclared", in(xml("", japanese + " " + japanese + " " + japanese), "SHIFT_JIS"),
       japanese + " " + japanese + " " + japanese},
      {"UTF-16LE with its mark", "\xFF\xFE" + in(xml("", french), "UTF-16LE"), french},
      {"UTF-16BE with its mark", "\xFE\xFF" + in(xml("", french), "UTF-16BE"), french},
      {"UTF-16LE without a mark", in(xml("", french), "UTF-16LE"), french},
      {"UTF-16BE without a mark", in(xml("", french), "UTF-16BE"), french},
      {"UTF-8 mislabelled Latin-1", page("<meta charset=\"ISO-8859-1\">", french), french},
      {"UTF-8 mislabelled EBCDIC", page("<meta charset=\"IBM037\">", french), french},
      {"Latin-1 mislabelled EBCDIC", in(page("<meta charset=\"IBM037\">", french), "ISO-8859-1"), french},
      {"Latin-1 mislabelled UTF-16", in(xml(" encoding=\"UTF-16\"", french), "ISO-8859-1"), french},
  };
  // The chain gives a filter its content's first bytes at once (the decoder is
  // chosen from them); the output is cut small so that decoded text is carried
  // from call to call.
  for (const Case& c : cases) {
    for (size_t outSize : {size_t{65536}, size_t{16}}) {
      SCOPED_TRACE(std::string(c.name) + ", output of " + std::to_string(outSize));
      cf::AutodetectOfficeXmlDataFilter filter(cf::FilterSettings(), nullptr);
      const filter_test::FilterRun run = filter_test::runFilter(filter, c.bytes, c.bytes.size(), outSize);
      EXPECT_FALSE(run.stalled);
      // A call's output never begins with white space: the words are compared.
      std::string words = run.output;
      std::string expected = c.text;
      for (std::string* text : {&words, &expected}) text->erase(std::remove(text->begin(), text->end(), ' '), text->end());
      EXPECT_NE(words.find(expected), std::string::npos) << run.output;
    }
  }
}

// Decoded text fills the output and the rest comes out in the next calls, at
// the end through finalUpdate: nothing is lost when the output is small.
TEST(AutodetectOfficeXmlDataFilterText, DecodedTextLongerThanTheOutputComesOutWhole) {
  std::string words;
  for (int i = 0; i < 200; ++i) words += "d\xC3\xA9j\xC3\xA0 ";
  const std::string bytes =
      boost::locale::conv::from_utf("<html><head><meta charset=\"ISO-8859-1\"></head><body><p>" + words + "</p></body></html>",
                                    "ISO-8859-1");
  cf::AutodetectOfficeXmlDataFilter filter(cf::FilterSettings(), nullptr);
  filter_test::FilterRun run = filter_test::runFilter(filter, bytes, bytes.size(), 64);
  EXPECT_FALSE(run.stalled);
  std::string expected = words;
  for (std::string* text : {&run.output, &expected}) text->erase(std::remove(text->begin(), text->end(), ' '), text->end());
  EXPECT_EQ(run.output, expected);
}

}  // namespace
