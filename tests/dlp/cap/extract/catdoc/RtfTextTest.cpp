#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/catdoc/DocumentEntryPoints.h"
#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "src/dlp/cap/extract/catdoc/RtfText.h"
#include "support/ChildProcess.h"
#include "support/MemoryFile.h"
#include "support/TempRoot.h"
#include "support/TextWords.h"
#include "support/WellFormedUtf8.h"
#include "support/FilterTestSupport.h"

namespace {

using qvp_test::wordsOf;

struct RtfResult {
  int code = -1;
  std::string text;
};

// Parses `document` from a file whose position is not at the start, as the
// caller leaves it after checking the document's first bytes.
RtfResult parseRtfFile(FILE* file) {
  RtfResult result;
  _OleDocState* state = catdoc_state_create(catdoc::string_write_text_callback, &result.text);
  if (state == nullptr) return result;
  std::fseek(file, 5, SEEK_SET);
  result.code = parse_rtf(file, state);
  catdoc_state_destroy(state);
  return result;
}

RtfResult parseRtf(const std::string& document) {
  const qvp_test::MemoryFile file(document);
  if (file.get() == nullptr) return RtfResult();
  return parseRtfFile(file.get());
}

std::string rtf(const std::string& body) { return "{\\rtf1\\ansi " + body + "}"; }

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string withoutLineEnds(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\n') out.push_back(c);
  }
  return out;
}

const char kEuro[] = "\xE2\x82\xAC";
const char kGrinningFace[] = "\xF0\x9F\x98\x80";  // U+1F600
const char kReplacement[] = "\xEF\xBF\xBD";

struct RtfCase {
  const char* name;
  std::string document;
  std::string expected;
};

void expectCases(const std::vector<RtfCase>& cases) {
  for (const RtfCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RtfResult result = parseRtf(c.document);
    EXPECT_EQ(0, result.code);
    EXPECT_EQ(c.expected, result.text);
  }
}

TEST(CatdocRtfText, ParagraphsAndGroups) {
  expectCases({
      {"two paragraphs", "{\\rtf1\\ansi Hello\\par World}", "Hello\n\nWorld\n\n"},
      {"empty document", "{\\rtf1}", ""},
      {"paragraph without a final par", rtf("last words"), "last words\n\n"},
      {"empty paragraph", rtf("a\\par\\par b"), "a\n\n\n\nb\n\n"},
      {"line ends in the text are ignored", rtf("one\r\ntwo\nthree"), "onetwothree\n\n"},
      {"escaped line end ends the paragraph", rtf("one\\\ntwo\\\rthree"), "one\n\ntwo\n\nthree\n\n"},
      {"one blank after a word is consumed", rtf("\\b bold\\b0  two"), "bold two\n\n"},
      {"tab after a word is consumed", rtf("\\b\tbold"), "bold\n\n"},
      {"word ends at a non-letter", rtf("\\i0x\\i;y"), "x;y\n\n"},
      {"group after a paragraph adds a blank", rtf("A\\par B{\\b C}"), "A\n\nB C\n\n"},
      {"group before any paragraph adds nothing", rtf("B{\\b C}D"), "BCD\n\n"},
      {"paragraph level ends with its group", "{\\rtf1{A\\par}B{\\b C}}", "A\n\nBC\n\n"},
      {"surplus closing braces", "}}}{\\rtf1 text}}}", "text\n\n"},
      {"deep nesting grows the group table", "{\\rtf1" + repeat("{", 100) + "deep" + repeat("}", 100) + "}",
       "deep\n\n"},
      {"a million nested groups", "{\\rtf1" + repeat("{", 1000000) + "deep" + repeat("}", 1000000) + "}",
       "deep\n\n"},
      {"text outside every group", "plain", "plain\n\n"},
      {"word longer than 32 letters", rtf("\\" + repeat("x", 40) + " y"), "xxxxxxxx y\n\n"},
      {"parameter longer than 11 characters", rtf("\\fs123456789012 x"), "2 x\n\n"},
      {"backslash at the end", "{\\rtf1 a\\", "a\n\n"},
  });
}

TEST(CatdocRtfText, SkippedDestinations) {
  expectCases({
      {"tables and information",
       "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}{\\*\\generator Writer 7;}"
       "{\\info{\\title Secret title}{\\author Ann}}{\\stylesheet{\\s0 Normal;}}{\\listtable{\\list x}}"
       "{\\listoverridetable{\\listoverride y}}{\\*\\rsidtbl \\rsid1}Body}",
       "Body\n\n"},
      {"picture", rtf("a{\\pict\\pngblip 89504e47}b"), "ab\n\n"},
      {"form field data", rtf("a{\\*\\datafield 0102}b"), "ab\n\n"},
      {"any starred destination", rtf("a{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt here}"), "ahere\n\n"},
      {"nested group inside a skipped one", rtf("a{\\info{\\title t{\\b u}}v}b"), "ab\n\n"},
      {"skipping ends with its group only", rtf("{\\fonttbl x}{y}"), "y\n\n"},
      {"hexadecimal and unicode escapes are skipped", rtf("{\\info \\'e9\\u8364?}z"), "z\n\n"},
      {"special characters take effect in skipped groups", rtf("{\\fonttbl A\\emdash B\\tab}C"),
       "\xE2\x80\x94\tC\n\n"},
      {"paragraph end in a skipped group", rtf("a{\\info b\\par c}d"), "a\n\nd\n\n"},
      {"destination word outside every group", "\\fonttbl text", "text\n\n"},
  });
}

TEST(CatdocRtfText, SpecialCharacters) {
  expectCases({
      {"tab", rtf("a\\tab b"), "a\tb\n\n"},
      {"dashes and spaces", rtf("a\\emdash b\\endash c\\emspace d\\enspace e"),
       "a\xE2\x80\x94" "b\xE2\x80\x93" "c d e\n\n"},
      {"bullet and quotes", rtf("\\bullet\\lquote x\\rquote\\ldblquote y\\rdblquote"),
       "\xE2\x80\xA2\xE2\x80\x98x\xE2\x80\x99\xE2\x80\x9Cy\xE2\x80\x9D\n\n"},
      {"zero-width non-joiner", rtf("a\\zwnj b"), "a\xEF\xBB\xBF" "b\n\n"},
      {"no-break space", rtf("a\\~b"), "a\xC2\xA0" "b\n\n"},
      {"optional hyphen is dropped", rtf("op\\-tional"), "optional\n\n"},
      {"non-breaking hyphen is dropped", rtf("non\\_breaking"), "nonbreaking\n\n"},
      {"escaped braces and backslash are text", rtf("a\\{b\\}c\\\\d"), "a{b}c\\d\n\n"},
      {"other symbols are dropped", rtf("a\\|b\\:c"), "abc\n\n"},
      {"words without effect", rtf("\\pard\\plain\\f1\\lang1031 x\\cell y\\row\\overlay\\author z"), "xyz\n\n"},
  });
}

TEST(CatdocRtfText, HexadecimalEscapesAndCodePages) {
  expectCases({
      {"windows-1252 by default", rtf("caf\\'e9"), "caf\xC3\xA9\n\n"},
      {"upper-case hexadecimal digits", rtf("caf\\'E9 au lait"), "caf\xC3\xA9 au lait\n\n"},
      {"mixed case", rtf("\\'Ae"), "\xC2\xAE\n\n"},
      {"windows-1251", "{\\rtf1\\ansi\\ansicpg1251 \\'e9\\'c0}", "\xD0\xB9\xD0\x90\n\n"},
      {"windows-1250", "{\\rtf1\\ansi\\ansicpg1250 \\'9a}", "\xC5\xA1\n\n"},
      {"code page changes mid-text", rtf("\\'e9\\ansicpg1251 \\'e9"), "\xC3\xA9\xD0\xB9\n\n"},
      {"unknown code page keeps the current one", rtf("\\ansicpg65432 \\'e9"), "\xC3\xA9\n\n"},
      {"one digit", rtf("\\'9z"), "\tz\n\n"},
      {"no digit", rtf("\\'zz"), "zz\n\n"},
      {"byte without a character is dropped", rtf("a\\'81b\\'00c"), "abc\n\n"},
      {"8-bit text bytes", rtf("caf\xE9"), "caf\xC3\xA9\n\n"},
  });
}

TEST(CatdocRtfText, UnicodeEscapes) {
  const std::string grinning = "\\u-10179?\\u-8704?";
  expectCases({
      {"default fallback count", rtf("\\u8364?"), std::string(kEuro) + "\n\n"},
      {"fallback count 0", rtf("\\uc0\\u8364?"), std::string(kEuro) + "?\n\n"},
      {"fallback count 2", rtf("\\uc2\\u8364??x"), std::string(kEuro) + "x\n\n"},
      {"hexadecimal escape is one fallback character", rtf("\\uc2\\u8364\\'80\\'80x"), std::string(kEuro) + "x\n\n"},
      {"control word is one fallback character", rtf("\\u8364\\emdash x"), std::string(kEuro) + "x\n\n"},
      {"line ends are not fallback characters", rtf("\\u8364\r\n?x"), std::string(kEuro) + "x\n\n"},
      {"fallback ends at a group end", rtf("{\\uc3\\u8364}ab"), std::string(kEuro) + "ab\n\n"},
      {"fallback count belongs to its group", rtf("{\\uc0\\u8364?}\\u8364?x"),
       std::string(kEuro) + "?" + kEuro + "x\n\n"},
      {"blank after the number is consumed", rtf("\\u8364 ?x"), std::string(kEuro) + "x\n\n"},
      {"negative numbers for CJK", rtf("\\u-15032?\\u-20139?"), "\xEC\x95\x88\xEB\x85\x95\n\n"},
      {"positive numbers above 32767", rtf("\\u50504?"), "\xEC\x95\x88\n\n"},
      {"surrogate pair", rtf("a" + grinning + "b"), "a" + std::string(kGrinningFace) + "b\n\n"},
      {"lone high surrogate", rtf("a\\u-10179?b"), "a" + std::string(kReplacement) + "b\n\n"},
      {"lone low surrogate", rtf("a\\u-8704?b"), "a" + std::string(kReplacement) + "b\n\n"},
      {"high surrogate at the end", rtf("a\\u-10179?"), "a" + std::string(kReplacement) + "\n\n"},
      {"high surrogate before a paragraph end", rtf("a\\u-10179?\\par b"),
       "a" + std::string(kReplacement) + "\n\nb\n\n"},
      {"two high surrogates then a low one", rtf("\\u-10179?" + grinning),
       std::string(kReplacement) + kGrinningFace + "\n\n"},
      {"code point 0 adds nothing", rtf("a\\u0?b"), "ab\n\n"},
      {"number out of range adds nothing", rtf("a\\u-70000?b\\u70000?c"), "abc\n\n"},
      {"unicode escape in a paragraph of text", rtf("\\uc1 Price: 5\\u8364\\'80 net\\par"),
       "Price: 5" + std::string(kEuro) + " net\n\n"},
  });
}

TEST(CatdocRtfText, LongParagraphsAreOutputInPieces) {
  // 300000 letters without a blank: output in pieces, nothing lost.
  const RtfResult letters = parseRtf(rtf(repeat("a", 300000)));
  EXPECT_EQ(0, letters.code);
  EXPECT_EQ(repeat("a", 300000), withoutLineEnds(letters.text));
  // A surrogate pair that no longer fits in the buffer starts the next piece.
  const RtfResult pairAtLimit = parseRtf(rtf(repeat("b", 262141) + "\\u-10179?\\u-8704?c"));
  EXPECT_EQ(repeat("b", 262141) + kGrinningFace + "c", withoutLineEnds(pairAtLimit.text));
  EXPECT_TRUE(qvp_test::isWellFormedUtf8(pairAtLimit.text));
}

TEST(CatdocRtfText, CharactersAboveTheBasicPlaneKeepLinesWrapped) {
  // Without blanks the lines are cut, so no character of the text is lost.
  const RtfResult faces = parseRtf(rtf("start" + repeat("\\u-10179?\\u-8704?", 300) + "end"));
  EXPECT_EQ(0, faces.code);
  EXPECT_TRUE(qvp_test::isWellFormedUtf8(faces.text));
  EXPECT_EQ("start" + repeat(kGrinningFace, 300) + "end", withoutLineEnds(faces.text));
  std::istringstream lines(faces.text);
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 84u);
}

TEST(CatdocRtfText, ReadsFromTheStartOfAFile) {
  qvp_test::TempRoot root;
  root.writeFile("/tmp/doc.rtf", rtf("Hello\\par"));
  FILE* file = std::fopen(root.path("/tmp/doc.rtf").c_str(), "rb");
  ASSERT_NE(nullptr, file);
  const RtfResult result = parseRtfFile(file);
  std::fclose(file);
  EXPECT_EQ(0, result.code);
  EXPECT_EQ("Hello\n\n", result.text);
  _OleDocState* state = catdoc_state_create(catdoc::string_write_text_callback, nullptr);
  ASSERT_NE(nullptr, state);
  EXPECT_EQ(1, parse_rtf(nullptr, state));
  catdoc_state_destroy(state);
}

std::string textOfFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  const RtfResult result = parseRtfFile(file);
  std::fclose(file);
  return result.text;
}

struct OracleCase {
  const char* name;
  const char* html;
  const char* words;  // the visible words of the source, blank-separated
  // catdoc drops the surrogate pairs of characters above U+FFFF.
  bool catdocAgrees = true;
};

TEST(CatdocRtfText, DocumentsMadeByAnOfficeSuiteAgreeWithCatdocAndTheSource) {
  for (const char* tool : {"/usr/bin/soffice", "/usr/bin/catdoc"}) {
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  }
  const OracleCase cases[] = {
      {"accents", "<p>Caf\xC3\xA9 cr\xC3\xA8me \xC3\xA0 la carte na\xC3\xAFve</p><p>Second paragraph</p>",
       "Caf\xC3\xA9 cr\xC3\xA8me \xC3\xA0 la carte na\xC3\xAFve Second paragraph"},
      {"cyrillic",
       "<p>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80</p><p>5 \xE2\x82\xAC</p>",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80 5 \xE2\x82\xAC"},
      {"cjk", "<p>\xE4\xB8\xAD\xE6\x96\x87 \xEC\x95\x88\xEB\x85\x95</p>",
       "\xE4\xB8\xAD\xE6\x96\x87 \xEC\x95\x88\xEB\x85\x95"},
      {"table",
       "<p>Before table</p><table><tr><td>alpha</td><td>beta</td></tr><tr><td>gamma</td><td>delta</td></tr>"
       "</table><p>After table</p>",
       "Before table alpha beta gamma delta After table"},
      {"supplementary", "<p>smile \xF0\x9F\x98\x80 and \xF0\x9D\x84\x9E clef</p>",
       "smile \xF0\x9F\x98\x80 and \xF0\x9D\x84\x9E clef", false},
  };
  qvp_test::TempRoot root;
  const std::string dir = root.path("/tmp/docs");
  std::string sources;
  for (const OracleCase& c : cases) {
    root.writeFile(std::string("/tmp/docs/") + c.name + ".html",
                   std::string("<html><head><meta charset=\"utf-8\"></head><body>") + c.html + "</body></html>");
    sources += std::string(" ") + c.name + ".html";
  }
  ASSERT_TRUE(filter_test::shell(dir, "/usr/bin/soffice -env:UserInstallation=file://" + dir +
                                          "/lo-profile --headless --infilter='HTML (StarWriter)' --convert-to rtf "
                                          "--outdir ." +
                                          sources + " >/dev/null 2>&1"));
  for (const OracleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".rtf";
    const std::string text = textOfFile(path);
    EXPECT_TRUE(qvp_test::isWellFormedUtf8(text));
    EXPECT_EQ(wordsOf(c.words), wordsOf(text));
    if (!c.catdocAgrees) continue;
    const qvp_test::RunResult oracle = qvp_test::runToEnd("/usr/bin/catdoc", {"-d", "utf-8", path}, 20000);
    ASSERT_EQ(0, oracle.exitCode);
    EXPECT_EQ(wordsOf(oracle.output), wordsOf(text));
  }
}

}  // namespace
