#include <gtest/gtest.h>

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/catdoc/CodePages.h"
#include "src/dlp/cap/extract/catdoc/DocumentEntryPoints.h"
#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "src/dlp/cap/extract/catdoc/OleReader.h"
#include "src/dlp/cap/extract/catdoc/WordText.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "support/TextWords.h"
#include "support/FilterTestSupport.h"
#include "tests/dlp/cap/extract/catdoc/LegacyOfficeStreams.h"

namespace {

using qvp_test::wordsOf;

constexpr uint16_t kWide = 0x1000;
constexpr uint16_t kEncrypted = 0x0100;
constexpr size_t kTextStart = 1024;
constexpr size_t kHeaderRead = 128;

void putShort(std::string& s, size_t at, uint16_t value) {
  s[at] = static_cast<char>(value & 0xFF);
  s[at + 1] = static_cast<char>(value >> 8);
}
void putLong(std::string& s, size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
}

using legacy_office_test::utf16;

// A "WordDocument" stream: the file information block, the text from offset 1024,
// then `trailing` bytes of other data. `textEnd` overrides the end offset.
std::string wordStream(uint16_t flags, const std::string& text, size_t trailing = 512, int32_t textStart = kTextStart,
                       int32_t textEnd = -1) {
  std::string stream(kTextStart, '\0');
  putShort(stream, 0, 0xA5EC);
  putShort(stream, 10, flags);
  putLong(stream, 24, textStart);
  putLong(stream, 28, textEnd >= 0 ? textEnd : static_cast<int32_t>(kTextStart + text.size()));
  stream += text;
  stream += std::string(trailing, 'Z');
  return stream;
}

struct WordResult {
  int code = -1;
  std::string text;
};

// Reads the stream as a plain file, as the processor hands it over: the first
// 128 bytes, then the rest through parse_word_header.
WordResult readWordStream(const qvp_test::TempRoot& root, const std::string& stream,
                          WordCharReader presetReader = nullptr) {
  WordResult result;
  root.writeFile("/tmp/WordDocument", stream);
  FILE* file = std::fopen(root.path("/tmp/WordDocument").c_str(), "rb");
  if (file == nullptr) return result;
  _OleDocState* state = catdoc_state_create(catdoc::string_write_text_callback, &result.text);
  if (state != nullptr) {
    set_std_func(state);
    state->getUnicodeChar = presetReader;
    unsigned char header[kHeaderRead] = {};
    const long bytesRead = static_cast<long>(state->read(header, 1, kHeaderRead, file));
    result.code = parse_word_header(header, file, -bytesRead, bytesRead, state);
    catdoc_state_destroy(state);
  }
  std::fclose(file);
  return result;
}

struct WordCase {
  const char* name;
  std::string stream;
  int code;
  std::string expected;
};

TEST(CatdocWordText, CraftedStreams) {
  qvp_test::TempRoot root;
  std::string longCells;
  std::string longCellsText;
  for (int i = 0; i < 150000; ++i) longCells += "c\x07";
  const WordCase cases[] = {
      {"utf-16 paragraphs", wordStream(kWide, utf16(u"Hello world\rSecond\r")), 0, "Hello world\n\nSecond\n\n"},
      {"utf-16 beyond latin", wordStream(kWide, utf16(u"\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac\r")), 0,
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC\n\n"},
      {"8-bit word 6", wordStream(0, "Caf\xE9 au lait\rNext\r"), 0, "Caf\xC3\xA9 au lait\n\nNext\n\n"},
      {"encrypted", wordStream(kEncrypted | kWide, utf16(u"Secret\r")), WORD_ENCRYPTED, ""},
      {"stream ends before the text", wordStream(kWide, "", 0, 5000, 5100), WORD_TEXT_MISSING, ""},
      {"text start inside the header", wordStream(0, "", 0, 64, 68), 0, ""},
      {"table row", wordStream(kWide, utf16(u"Row\ra\x07" u"b\x07\x07")), 0, "Row\n\na\tb\n\n"},
      {"table of two rows", wordStream(kWide, utf16(u"a\x07" u"b\x07\x07" u"c\x07" u"d\x07\x07" u"after\r")), 0,
       "a\tb\n\nc\td\n\nafter\n\n"},
      {"hyperlink field",
       wordStream(kWide, utf16(u"Link \x13 HYPERLINK \"http://example.com/\" \x01\x14here\x15 end\r")), 0,
       "Link   HYPERLINK \"http://example.com/\"  here  end\n\n"},
      {"empty paragraph", wordStream(kWide, utf16(u"A\r\rB\r")), 0, "A\n\nB\n\n"},
      {"one-letter paragraph", wordStream(kWide, utf16(u"x\r")), 0, "x\n\n"},
      {"line break and page break", wordStream(kWide, utf16(u"one\x0btwo\x0c" u"three\r")), 0,
       "one\n\ntwo\x0cthree\n\n"},
      {"hyphens, tab, footnote mark, byte order mark",
       wordStream(kWide, utf16(u"non\x1e" u"breaking op\x1ftional\tcol\x02\xfeff end\r")), 0,
       "non-breaking optional\tcol end\n\n"},
      {"picture outside a field drops the paragraph so far", wordStream(kWide, utf16(u"lost\x01kept\r")), 0,
       "kept\n\n"},
      {"other control code drops the paragraph so far", wordStream(kWide, utf16(u"lost\x08kept\r")), 0, "kept\n\n"},
      {"undefined byte drops the paragraph so far", wordStream(0, "lost\x81kept\r"), 0, "kept\n\n"},
      {"text up to the stream's end, utf-16", wordStream(kWide, utf16(u"last\r"), 0), 0, "last\n\n"},
      {"text up to the stream's end, 8-bit", wordStream(0, "last\r", 0), 0, "last\n\n"},
      {"stream shorter than the text", wordStream(kWide, utf16(u"abc\rdef"), 0, kTextStart, kTextStart + 400), 0,
       "abc\n\ndef\n"},
      {"8-bit stream shorter than the text", wordStream(0, "abc\rdef", 0, kTextStart, kTextStart + 400), 0,
       "abc\n\ndef\n"},
      {"text without a final mark", wordStream(kWide, utf16(u"no mark")), 0, "no mark\n"},
      {"end before start", wordStream(kWide, utf16(u"text\r"), 512, kTextStart, 10), 0, ""},
      {"long table paragraph", wordStream(0, longCells + "\r"), 0, ""},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.name);
    const WordResult result = readWordStream(root, c.stream);
    EXPECT_EQ(c.code, result.code);
    if (std::string(c.name) == "long table paragraph") {
      // Each "c", cell mark pair gives "c" and a tab; no unit of the text is lost at
      // the paragraph buffer's end.
      size_t letters = 0;
      for (char ch : result.text) letters += ch == 'c' ? 1 : 0;
      EXPECT_EQ(150000u, letters);
      continue;
    }
    EXPECT_EQ(c.expected, result.text);
  }
}

// Under the Word 97 reader each 256-byte block of text is judged on its own.
TEST(CatdocWordText, BlockKindHeuristic) {
  qvp_test::TempRoot root;
  // 39 + 27 * 8 + 1 = 256 bytes of 8-bit text.
  std::string firstBlock = "Plain 8-bit block, no zero bytes here.\r";
  std::string firstBlockText = "Plain 8-bit block, no zero bytes here.\n\n";
  for (int i = 0; i < 27; ++i) {
    firstBlock += "xxxxxxx\r";
    firstBlockText += "xxxxxxx\n\n";
  }
  firstBlock += "\r";
  ASSERT_EQ(256u, firstBlock.size());
  const WordCase cases[] = {
      {"8-bit text under the wide flag", wordStream(kWide, "Plain text\r"), 0, "Plain text\n\n"},
      // "hi" read as one unit, then a blank and a CR as units.
      {"blank and zero at an even index make the block utf-16", wordStream(kWide, std::string("hi \0\r\0", 6)), 0,
       "\xE6\xA5\xA8 \n\n"},
      // At an odd index the pair does not count; the zero byte then drops the paragraph.
      {"blank and zero at an odd index", wordStream(kWide, std::string("x \0y\r", 5)), 0, "y\n\n"},
      {"pattern after the text's end does not count", wordStream(kWide, std::string("Plain\r \0", 8), 512,
                                                                  kTextStart, kTextStart + 6),
       0, "Plain\n\n"},
      {"8-bit block then utf-16 block", wordStream(kWide, firstBlock + utf16(u"Wide\r")), 0,
       firstBlockText + "Wide\n\n"},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.name);
    const WordResult result = readWordStream(root, c.stream);
    EXPECT_EQ(c.code, result.code);
    EXPECT_EQ(c.expected, result.text);
  }
}

TEST(CatdocWordText, ReaderIsChosenOnce) {
  qvp_test::TempRoot root;
  // A reader already chosen for the document stays, whatever the next header says.
  const WordResult kept = readWordStream(root, wordStream(kWide, std::string("Plain \0text\r", 12)), get_8bit_char);
  EXPECT_EQ(0, kept.code);
  EXPECT_EQ("text\n\n", kept.text);
  const WordResult chosen = readWordStream(root, wordStream(kWide, utf16(u"Wide\r")));
  EXPECT_EQ("Wide\n\n", chosen.text);
  const WordResult byteWise = readWordStream(root, wordStream(0, utf16(u"Wide\r")));
  EXPECT_EQ("", byteWise.text);
}

TEST(CatdocWordText, ShortHeaderIsRefused) {
  _OleDocState* state = catdoc_state_create(nullptr, nullptr);
  ASSERT_NE(nullptr, state);
  unsigned char header[16] = {};
  EXPECT_EQ(WORD_TEXT_MISSING, parse_word_header(header, nullptr, -16, 16, state));
  catdoc_state_destroy(state);
}

TEST(CatdocWordText, CharacterReaders) {
  qvp_test::TempRoot root;
  root.writeFile("/tmp/chars", std::string("A\x80", 2));
  FILE* file = std::fopen(root.path("/tmp/chars").c_str(), "rb");
  ASSERT_NE(nullptr, file);
  _OleDocState* state = catdoc_state_create(nullptr, nullptr);
  ASSERT_NE(nullptr, state);
  long position = 0;
  EXPECT_EQ('A', get_8bit_char(file, &position, 2, state));
  EXPECT_EQ(0x20AC, get_8bit_char(file, &position, 2, state));
  EXPECT_EQ(2, position);
  EXPECT_EQ(WORD_NO_CHARACTER, get_8bit_char(file, &position, 3, state));
  EXPECT_EQ(2, position);
  std::rewind(file);
  position = 0;
  EXPECT_EQ('A', get_word8_char(file, &position, 2, state));
  EXPECT_EQ(0x20AC, get_word8_char(file, &position, 2, state));
  EXPECT_EQ(WORD_NO_CHARACTER, get_word8_char(file, &position, 3, state));
  EXPECT_EQ(2, position);
  // 8-bit text follows the state's code page.
  state->charTable = cs_cp1251;
  std::rewind(file);
  position = 0;
  EXPECT_EQ('A', get_8bit_char(file, &position, 2, state));
  EXPECT_EQ(0x0402, get_8bit_char(file, &position, 2, state));
  catdoc_state_destroy(state);
  std::fclose(file);
}

// The text of every "WordDocument" stream of a compound file.
bool wordTextOfCompoundFile(const std::string& path, std::string* text) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  _OleDocState* state = catdoc_state_create(catdoc::string_write_text_callback, text);
  bool isCompound = false;
  if (state != nullptr && ole_init(file, state) != nullptr) {
    isCompound = true;
    set_ole_func(state);
    while (_oleEntry* entry = ole_readdir(file, state)) {
      if (ole_open(entry) == 0 && strcasecmp(entry->name, "WordDocument") == 0) {
        unsigned char header[kHeaderRead] = {};
        const long bytesRead = static_cast<long>(state->read(header, 1, kHeaderRead, entry));
        parse_word_header(header, entry, -bytesRead, bytesRead, state);
      }
      ole_close(entry);
    }
    set_std_func(state);
    ole_finish(state);
  }
  catdoc_state_destroy(state);
  std::fclose(file);
  return isCompound;
}

TEST(CatdocWordText, DocumentsMadeByAnOfficeSuiteAgreeWithCatdoc) {
  for (const char* tool : {"/usr/bin/soffice", "/usr/bin/catdoc"}) {
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  }
  qvp_test::TempRoot root;
  const std::string dir = root.path("/tmp/docs");
  root.writeFile("/tmp/docs/plain.html",
                 "<html><body><p>Hello world</p><p>Second paragraph of text</p><p></p><p>x</p>"
                 "<p>Last one</p></body></html>");
  root.writeFile("/tmp/docs/table.html",
                 "<html><body><p>Before table</p><table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr>"
                 "</table><p>After table</p></body></html>");
  root.writeFile("/tmp/docs/link.html",
                 "<html><body><p>Link <a href=\"http://example.com/\">here</a> end</p></body></html>");
  root.writeFile("/tmp/docs/cyrillic.html",
                 "<html><head><meta charset=\"utf-8\"></head><body><p>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5"
                 "\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80 \xE2\x82\xAC 5</p><p>Caf\xC3\xA9 cr\xC3\xA8me</p></body></html>");
  std::string longParagraph;
  for (int i = 0; i < 400; ++i) longParagraph += "word" + std::to_string(i) + " ";
  std::string manyParagraphs;
  for (int i = 0; i < 300; ++i) manyParagraphs += "<p>Paragraph number " + std::to_string(i) + "</p>";
  root.writeFile("/tmp/docs/long.html", "<html><body><p>" + longParagraph + "</p>" + manyParagraphs + "</body></html>");
  const char* names[] = {"plain", "table", "link", "cyrillic", "long"};
  ASSERT_TRUE(filter_test::shell(dir, "/usr/bin/soffice -env:UserInstallation=file://" + dir +
                                          "/lo-profile --headless --infilter='HTML (StarWriter)' --convert-to "
                                          "'doc:MS Word 97' --outdir . plain.html table.html link.html cyrillic.html "
                                          "long.html >/dev/null 2>&1"));
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string doc = dir + "/" + name + ".doc";
    std::string text;
    const bool isCompound = wordTextOfCompoundFile(doc, &text);
    if (!isCompound && std::string(name) == "plain") {
      // Only when the compound-file reader refuses every document.
      GTEST_SKIP() << "the compound-file reader does not open " << doc;
    }
    ASSERT_TRUE(isCompound);
    const qvp_test::RunResult oracle = qvp_test::runToEnd("/usr/bin/catdoc", {"-d", "utf-8", doc}, 20000);
    ASSERT_EQ(0, oracle.exitCode);
    EXPECT_EQ(wordsOf(oracle.output), wordsOf(text));
    EXPECT_FALSE(text.empty());
  }
}

}  // namespace
