#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "src/dlp/cap/extract/catdoc/ParagraphOutput.h"

namespace {

// Every piece handed to the text output, in order.
int collectPiece(const char* text, int length, _OleDocState* state) {
  auto* pieces = static_cast<std::vector<std::string>*>(state->user);
  pieces->push_back(length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length)));
  return 0;
}

class CatdocParagraphOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = catdoc_state_create(collectPiece, &pieces_);
    ASSERT_NE(nullptr, state_);
  }
  void TearDown() override { catdoc_state_destroy(state_); }

  void output(const std::u16string& paragraph) {
    std::vector<uint16_t> units(paragraph.begin(), paragraph.end());
    units.push_back(0);
    output_paragraph(units.data(), state_);
  }
  std::string text() const {
    std::string all;
    for (const std::string& piece : pieces_) all += piece;
    return all;
  }

  std::vector<std::string> pieces_;
  _OleDocState* state_ = nullptr;
};

std::u16string letters(size_t count, char16_t letter = u'a') { return std::u16string(count, letter); }

TEST_F(CatdocParagraphOutput, WrapsLongLines) {
  const std::string a80(80, 'a');
  std::u16string blankAt50 = letters(100);
  blankAt50[50] = u' ';
  std::u16string tabAt70 = letters(100);
  tabAt70[70] = u'\t';
  std::u16string blankAtStart = u" " + letters(99);
  std::u16string blankAt80 = letters(100);
  blankAt80[80] = u' ';
  std::u16string blankAt81 = letters(100);
  blankAt81[81] = u' ';
  const struct {
    const char* name;
    std::u16string paragraph;
    std::string expected;
  } cases[] = {
      {"no blank", letters(100) + u"\n", a80 + "\n" + std::string(20, 'a') + "\n\n"},
      {"blank at 50", blankAt50 + u"\n", std::string(50, 'a') + "\n" + std::string(49, 'a') + "\n\n"},
      {"tab at 70", tabAt70 + u"\n", std::string(70, 'a') + "\n" + std::string(29, 'a') + "\n\n"},
      {"blank at 0 is no break", blankAtStart + u"\n",
       " " + std::string(79, 'a') + "\n" + std::string(20, 'a') + "\n\n"},
      {"blank at 80", blankAt80 + u"\n", a80 + "\n" + std::string(19, 'a') + "\n\n"},
      {"blank at 81 is past the width", blankAt81 + u"\n", a80 + "\n" + "a " + std::string(18, 'a') + "\n\n"},
      {"exactly 80", letters(80) + u"\n", a80 + "\n\n"},
      {"two-byte character at the cut", letters(79) + u"\u00e9bc\n",
       std::string(79, 'a') + "\n\xC3\xA9" + "bc\n\n"},
      {"three-byte character at the cut", letters(79) + u"\u20acbc\n",
       std::string(79, 'a') + "\n\xE2\x82\xAC" + "bc\n\n"},
      {"two-byte character before the cut", letters(78) + u"\u00e9bc\n",
       std::string(78, 'a') + "\xC3\xA9\n" + "bc\n\n"},
      {"layout codes", u"a\x1C" u"b\xAD" u"c\x1E", "a\tbc\n\n"},
      {"line end of a row end", u"x\x1E", "x\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pieces_.clear();
    output(c.paragraph);
    EXPECT_EQ(c.expected, text());
    EXPECT_EQ(0, state_->outputLineLength);
  }
}

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST_F(CatdocParagraphOutput, NumbersWrittenInGroupsStayOnOneLine) {
  const std::string prose69 = "The card that the customer gave at the desk on Friday morning was thi";
  ASSERT_EQ(69u, prose69.size());
  const std::string words = "word word word word word word word word word word word word word word word word";
  std::string groups600;
  for (int i = 0; i < 150; ++i) groups600 += (i == 0 ? "" : " ") + std::string("1234");
  const struct {
    const char* name;
    std::string paragraph;
    std::string expected;
  } cases[] = {
      {"card at columns 70 to 89", prose69 + " 4111 1111 1111 1111 is valid",
       prose69 + "\n4111 1111 1111 1111 is valid\n\n"},
      {"card in hyphened groups", prose69 + " 4111-1111 1111-1111 is valid",
       prose69 + "\n4111-1111 1111-1111 is valid\n\n"},
      {"card after a colon and no blank", prose69 + " no:4111 1111 1111 1111 end",
       prose69 + "\nno:4111 1111 1111 1111 end\n\n"},
      {"blank at 80 with a group after it", std::string(75, 'a') + " 4111 1111 rest",
       std::string(75, 'a') + "\n4111 1111 rest\n\n"},
      {"blank at 80 with a word after it", std::string(75, 'a') + " 4111 more",
       std::string(75, 'a') + " 4111\nmore\n\n"},
      {"prose wraps as before", words + " word word", words + "\nword word\n\n"},
      {"digits parted by two blanks wrap as prose", std::string(70, 'a') + " 41111  11111 1111",
       std::string(70, 'a') + " 41111 \n11111 1111\n\n"},
      {"a number starting the line breaks after it", std::string(60, '7') + " " + std::string(30, '8') + " tail",
       std::string(60, '7') + " " + std::string(30, '8') + "\ntail\n\n"},
      {"a number starting the line ends with the paragraph", groups600.substr(0, 119),
       groups600.substr(0, 119) + "\n\n"},
      {"a 600-digit number in groups is cut at the line buffer", groups600,
       groups600.substr(0, OUTPUT_LINE_SIZE - 1) + "\n" + groups600.substr(OUTPUT_LINE_SIZE - 1) + "\n\n"},
      {"a 600-digit run is cut at the width", std::string(600, '5'),
       [] {
         std::string lines;
         for (int i = 0; i < 7; ++i) lines += std::string(80, '5') + "\n";
         return lines + std::string(40, '5') + "\n\n";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pieces_.clear();
    output(wide(c.paragraph) + u"\n");
    EXPECT_EQ(c.expected, text());
    EXPECT_EQ(0, state_->outputLineLength);
  }
}

TEST_F(CatdocParagraphOutput, EveryLineFitsTheWidth) {
  std::u16string mixed;
  for (int i = 0; i < 5000; ++i) mixed += (i % 7 == 0) ? u'\u0416' : (i % 97 == 0 ? u' ' : u'b');
  output(mixed + u"\n");
  const std::string all = text();
  size_t start = 0;
  size_t lines = 0;
  while (start < all.size()) {
    const size_t end = all.find('\n', start);
    ASSERT_NE(std::string::npos, end);
    EXPECT_LE(end - start, 80u);
    // A line never starts inside a character.
    if (end > start) {
      EXPECT_NE(0x80, static_cast<unsigned char>(all[start]) & 0xC0);
    }
    start = end + 1;
    ++lines;
  }
  EXPECT_GT(lines, 60u);
}

TEST_F(CatdocParagraphOutput, BlankLineFollowsEachLineEndWhenAsked) {
  output(u"one\n");
  output(u"two\n");
  EXPECT_EQ("one\n\ntwo\n\n", text());
  pieces_.clear();
  state_->blankLineAfterParagraph = 0;
  output(u"one\n");
  output(u"two\n");
  EXPECT_EQ("one\ntwo\n", text());
}

TEST_F(CatdocParagraphOutput, TextWithoutLineEndWaitsForTheNextParagraph) {
  output(u"abc");
  EXPECT_TRUE(pieces_.empty());
  EXPECT_EQ(3, state_->outputLineLength);
  output(u"def\n");
  EXPECT_EQ("abcdef\n\n", text());
  EXPECT_EQ(0, state_->outputLineLength);
}

TEST_F(CatdocParagraphOutput, FlushEndsAPendingLine) {
  flush_output_line(state_);
  EXPECT_TRUE(pieces_.empty());
  output(u"tail");
  flush_output_line(state_);
  EXPECT_EQ("tail\n", text());
  EXPECT_EQ(0, state_->outputLineLength);
}

TEST_F(CatdocParagraphOutput, NoTextOutputIsHarmless) {
  catdoc_state_set_text_out_function(state_, nullptr, nullptr);
  output(letters(300) + u"\n");
  EXPECT_EQ(0, state_->outputLineLength);
}

}  // namespace
