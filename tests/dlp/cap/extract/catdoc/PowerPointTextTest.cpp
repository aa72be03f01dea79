#include "src/dlp/cap/extract/catdoc/PowerPointText.h"

#include <gtest/gtest.h>

#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/catdoc/DocumentEntryPoints.h"
#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "src/dlp/cap/extract/catdoc/OleReader.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "support/TextWords.h"
#include "tests/dlp/cap/extract/CompoundFileWriter.h"
#include "tests/dlp/cap/extract/catdoc/LegacyOfficeStreams.h"

// "PowerPoint Document" streams made record by record, read as plain files and as
// streams of compound files, and the slide text they give.

namespace {

using legacy_office_test::le16;
using legacy_office_test::le32;
using legacy_office_test::utf16;
using qvp_test::wordsOf;

// A record whose length field says `length` whatever the data holds.
std::string recordWithLength(unsigned type, uint32_t length, const std::string& data, unsigned version = 0) {
  return le16(version) + le16(type) + le32(length) + data;
}
std::string atom(unsigned type, const std::string& data) { return recordWithLength(type, data.size(), data); }
std::string container(unsigned type, const std::string& children) {
  return recordWithLength(type, children.size(), children, 0x0F);
}

constexpr unsigned DOCUMENT = 1000;
constexpr unsigned SLIDE = 1006;
constexpr unsigned NOTES = 1008;
constexpr unsigned MAIN_MASTER = 1016;
constexpr unsigned LIST = 2000;
constexpr unsigned HEADERS_FOOTERS = 4057;
constexpr unsigned SLIDE_LIST_WITH_TEXT = 4080;
constexpr unsigned PROG_TAGS = 5000;
constexpr unsigned BINARY_TAG_DATA = 5002;
constexpr unsigned DRAWING = 1036;

std::string chars(const std::u16string& text) { return atom(4000, utf16(text)); }
std::string bytes(const std::string& text) { return atom(4008, text); }
std::string cstring(const std::u16string& text) { return atom(4026, utf16(text)); }
std::string persist() { return atom(1011, std::string(20, '\0')); }
std::string endDocument() { return atom(1002, ""); }

// A presentation whose slide list holds one persist atom and the given title per slide.
std::string presentation(const std::vector<std::u16string>& titles) {
  std::string list;
  for (const std::u16string& title : titles) list += persist() + chars(title);
  return container(DOCUMENT, container(SLIDE_LIST_WITH_TEXT, list) + endDocument());
}

std::string plainStreamText(const qvp_test::TempRoot& root, const std::string& stream) {
  std::string out;
  root.writeFile("/tmp/PowerPoint Document", stream);
  FILE* file = std::fopen(root.path("/tmp/PowerPoint Document").c_str(), "rb");
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return out;
  _OleDocState* state = catdoc_state_create(catdoc::string_write_text_callback, &out);
  EXPECT_NE(state, nullptr);
  if (state != nullptr) {
    set_std_func(state);
    do_ppt(file, state);
    catdoc_state_destroy(state);
  }
  std::fclose(file);
  return out;
}

// The text of the "PowerPoint Document" stream of a compound file, read through
// the compound-file stream functions; `streams` counts the streams found.
std::string compoundFileText(const std::string& path, int* streams) {
  std::string out;
  *streams = 0;
  FILE* file = std::fopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) return out;
  _OleDocState* state = catdoc_state_create(catdoc::string_write_text_callback, &out);
  if (state != nullptr && ole_init(file, state) == file) {
    while (_oleEntry* entry = ole_readdir(file, state)) {
      if (strcasecmp(entry->name, "PowerPoint Document") == 0 && ole_open(entry) == 0) {
        ++*streams;
        set_ole_func(state);
        do_ppt(entry, state);
        set_std_func(state);
      }
      ole_close(entry);
    }
  }
  catdoc_state_destroy(state);
  std::fclose(file);
  return out;
}

struct PptCase {
  const char* name;
  std::string stream;
  std::string expected;
};

TEST(CatdocPowerPointText, SlidesAndTextAtoms) {
  qvp_test::TempRoot root;
  const PptCase cases[] = {
      {"two slides with one title each", presentation({u"First title", u"Second title"}),
       "First title\n\fSecond title\n\f"},
      {"one slide", presentation({u"Only"}), "Only\n\f"},
      {"line breaks inside an atom", presentation({u"Line one\rLine two\rLine three"}),
       "Line one\nLine two\nLine three\n\f"},
      {"8-bit atom is ISO 8859-1", container(DOCUMENT, persist() + bytes("Caf\xE9 cr\xE8me")),
       "Caf\xC3\xA9 cr\xC3\xA8me\n\f"},
      {"8-bit atom with a carriage return", bytes("a\rb"), "a\nb\n\f"},
      {"utf-16 beyond latin", presentation({u"\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac"}),
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC\n\f"},
      {"string atom", container(DOCUMENT, cstring(u"Author name")), "Author name\n\f"},
      {"notes text",
       container(DOCUMENT, container(SLIDE_LIST_WITH_TEXT, persist() + chars(u"Slide"))) +
           container(NOTES, persist() + bytes("Speaker note")) + endDocument(),
       "Slide\n\fSpeaker note\n\f"},
      {"text in slide, master, list and headers-footers containers",
       container(SLIDE, container(LIST, chars(u"in list"))) + container(MAIN_MASTER, chars(u"master")) +
           container(HEADERS_FOOTERS, cstring(u"footer")),
       "in list\nmaster\nfooter\n\f"},
      {"layout codes", chars(u"a\x1c" u"b\x1e" u"c\u00ad" u"d"), "a\tb\ncd\n\f"},
      {"empty atom writes an empty line", chars(u""), "\n\f"},
      {"empty stream", "", ""},
      {"no text", container(DOCUMENT, persist() + persist() + endDocument()), ""},
  };
  for (const PptCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, plainStreamText(root, c.stream));
  }
}

TEST(CatdocPowerPointText, SlideSeparators) {
  qvp_test::TempRoot root;
  const PptCase cases[] = {
      // The first persist atom leaves the state at 0: no separator before the first slide.
      {"persist atoms before any text", persist() + persist() + chars(u"a") + persist() + chars(u"b"), "a\n\fb\n\f"},
      {"several atoms on one slide", persist() + chars(u"a") + bytes("b") + persist() + chars(u"c"), "a\nb\n\fc\n\f"},
      {"slide without text between two slides",
       chars(u"a") + persist() + persist() + chars(u"c"), "a\n\fc\n\f"},
      {"end of document closes the slide once", chars(u"a") + endDocument() + endDocument(), "a\n\f"},
      {"text after the end of document starts a new page", chars(u"a") + endDocument() + chars(u"b"),
       "a\n\fb\n\f"},
      {"persist atom after the end of document", chars(u"a") + endDocument() + persist() + chars(u"b"),
       "a\n\f\fb\n\f"},
      {"persist atom last", chars(u"a") + persist(), "a\n"},
  };
  for (const PptCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, plainStreamText(root, c.stream));
  }
}

TEST(CatdocPowerPointText, SkippedRecordsAndCraftedLengths) {
  qvp_test::TempRoot root;
  std::string longBytes(9000, 'x');
  std::u16string longUnits(5000, u'y');
  const PptCase cases[] = {
      {"programmable tags are skipped with their text", container(PROG_TAGS, chars(u"hidden")) + chars(u"shown"),
       "shown\n\f"},
      {"binary tag data is skipped", container(BINARY_TAG_DATA, bytes("hidden")) + chars(u"shown"), "shown\n\f"},
      {"unknown records are skipped by their length", container(DRAWING, chars(u"hidden")) + chars(u"shown"),
       "shown\n\f"},
      {"truncated inside a record header",
       presentation({u"kept"}).substr(0, 8 + 8 + 28 + 8 + 8) + std::string("\x00\x00\xa0", 3),
       "kept\n\f"},
      {"truncated inside a text atom", recordWithLength(4000, 100, utf16(u"part")), "part\n\f"},
      {"text length far beyond the stream", recordWithLength(4008, 0xFFFFFFF0u, "rest"),
       "rest\n\f"},
      {"utf-16 atom cut inside a unit", recordWithLength(4000, 10, utf16(u"ab") + "c"), "ab\n\f"},
      {"skip length beyond the stream", chars(u"a") + recordWithLength(3000, 0xFFFFFFFFu, "") + chars(u"never"),
       "a\n\f"},
      {"odd utf-16 length keeps the next record aligned",
       recordWithLength(4000, 5, utf16(u"ab") + "!") + chars(u"next"), "ab\nnext\n\f"},
      {"long 8-bit atom", bytes(longBytes), longBytes + "\n\f"},
      {"long utf-16 atom", chars(longUnits), std::string(5000, 'y') + "\n\f"},
  };
  for (const PptCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, plainStreamText(root, c.stream));
  }
}

TEST(CatdocPowerPointText, CompoundFileStreams) {
  qvp_test::TempRoot root;
  const std::string small = presentation({u"Mini stream", u"Second"});
  std::vector<std::u16string> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back(u"Slide title number " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)));
  }
  const std::string big = presentation(many);
  ASSERT_GT(big.size(), 4096u);
  std::string bigExpected;
  for (int i = 0; i < 300; ++i) {
    if (i > 0) bigExpected += "\f";
    bigExpected += "Slide title number " + std::string(1, static_cast<char>('A' + i % 26)) + "\n";
  }
  bigExpected += "\f";
  const PptCase cases[] = {
      {"stream in the mini stream", small, "Mini stream\n\fSecond\n\f"},
      {"stream in big sectors", big, bigExpected},
      {"stream ending inside a record header", small.substr(0, small.size() - 4), "Mini stream\n\fSecond\n\f"},
  };
  for (const PptCase& c : cases) {
    SCOPED_TRACE(c.name);
    qvp_test::CompoundFileWriter writer;
    writer.addStream("Current User", std::string(20, '\0'));
    writer.addStream("PowerPoint Document", c.stream);
    root.writeFile("/tmp/deck.ppt", writer.build());
    int streams = 0;
    EXPECT_EQ(c.expected, compoundFileText(root.path("/tmp/deck.ppt"), &streams));
    EXPECT_EQ(1, streams);
  }
}

// catppt reads the same record tree; the words of both outputs agree.
TEST(CatdocPowerPointText, CatpptPrintsTheSameWords) {
  if (access("/usr/bin/catppt", X_OK) != 0) GTEST_SKIP() << "catppt is needed";
  qvp_test::TempRoot root;
  const std::string notes = container(NOTES, persist() + bytes("Speaker notes here"));
  const PptCase cases[] = {
      {"two slides", presentation({u"Quarterly budget", u"Next steps"}), ""},
      {"line breaks and accents", presentation({u"R\u00e9sum\u00e9 line\rSecond line", u"Caf\u00e9"}), ""},
      {"notes and 8-bit text",
       container(DOCUMENT, container(SLIDE_LIST_WITH_TEXT, persist() + bytes("Plain bytes title")) + notes +
                               endDocument()),
       ""},
      {"tags skipped", container(DOCUMENT, container(PROG_TAGS, chars(u"hidden")) + chars(u"visible words")), ""},
  };
  for (const PptCase& c : cases) {
    SCOPED_TRACE(c.name);
    qvp_test::CompoundFileWriter writer;
    writer.addStream("Current User", std::string(20, '\0'));
    writer.addStream("PowerPoint Document", c.stream);
    const std::string path = root.path("/tmp/oracle.ppt");
    root.writeFile("/tmp/oracle.ppt", writer.build());
    const qvp_test::RunResult oracle = qvp_test::runToEnd("/usr/bin/catppt", {"-d", "utf-8", path}, 30000);
    ASSERT_EQ(0, oracle.exitCode);
    int streams = 0;
    const std::string ours = compoundFileText(path, &streams);
    EXPECT_FALSE(wordsOf(ours).empty());
    EXPECT_EQ(wordsOf(oracle.output), wordsOf(ours)) << "catppt: " << oracle.output << "\nours: " << ours;
  }
}

}  // namespace
