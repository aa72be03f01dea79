#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tet.hpp>
#include <unistd.h>

#include <TetKitTestInterface.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "src/util/WideText.h"
#include "support/TextWords.h"
#include "support/ChildProcess.h"
#include "support/FileProbes.h"
#include "support/TempRoot.h"

// The PDF kit's answers against what qpdf, pdfinfo and pdftotext read from the
// same documents, made by the fixture script with reportlab, qpdf and by hand.

namespace {

using pdflib::TET;

std::string fixtureScript(const std::string& name) {
  std::string folder = __FILE__;
  folder.erase(folder.find_last_of('/'));
  folder.erase(folder.find_last_of('/'));
  folder.erase(folder.find_last_of('/'));
  return folder + "/dlp/cap/extract/pdf_fixtures/" + name;
}

std::string narrow(const std::wstring& text) { return qvp::str::wideToUtf8(text); }
std::wstring wide(const std::string& text) { return qvp::str::utf8ToWide(text); }

class TetKit : public ::testing::Test {
 protected:
  // Makes the named documents in the test's private folder.
  void make(const std::vector<std::string>& names) {
    std::vector<std::string> arguments = {fixtureScript("make_pdfs.py"), root_.dir()};
    arguments.insert(arguments.end(), names.begin(), names.end());
    const qvp_test::RunResult made = qvp_test::runToEnd("/usr/bin/python3", arguments, 60000);
    if (made.exitCode == 77) GTEST_SKIP() << "python3-reportlab is not installed";
    ASSERT_EQ(made.exitCode, 0);
  }
  std::string file(const std::string& name) const { return root_.dir() + "/" + name; }
  std::string oracle(const std::string& kind, const std::string& name) const {
    const qvp_test::RunResult result =
        qvp_test::runToEnd("/usr/bin/python3", {fixtureScript("oracle.py"), kind, file(name)}, 60000);
    EXPECT_EQ(result.exitCode, 0) << kind << " " << name;
    return result.output;
  }
  int open(const std::string& name) { return tet_->open_document(wide(file(name)), L""); }

  qvp_test::TempRoot root_;
  std::unique_ptr<TET, void (*)(TET*)> tet_{pdflib::TET_new(), pdflib::TET_delete};
};

TEST_F(TetKit, CountsMatchQpdf) {
  make({"text", "form", "signed"});
  for (const char* name : {"text.pdf", "form.pdf", "signed.pdf"}) {
    const int doc = open(name);
    ASSERT_NE(doc, -1) << name;
    std::ostringstream counts;
    counts << "pages " << tet_->pcos_get_number(doc, L"length:pages") << "\n"
           << "fields " << tet_->pcos_get_number(doc, L"length:fields") << "\n"
           << "signaturefields " << tet_->pcos_get_number(doc, L"length:signaturefields") << "\n"
           << "info " << tet_->pcos_get_number(doc, L"length:/Info") << "\n";
    EXPECT_EQ(counts.str(), oracle("counts", name)) << name;
    tet_->close_document(doc);
  }
}

TEST_F(TetKit, InformationEntriesMatchQpdf) {
  make({"text", "signed"});
  for (const char* name : {"text.pdf", "signed.pdf"}) {
    const int doc = open(name);
    ASSERT_NE(doc, -1) << name;
    std::string entries;
    const int count = static_cast<int>(tet_->pcos_get_number(doc, L"length:/Info"));
    for (int j = 0; j < count; ++j) {
      const std::wstring path = L"/Info[" + std::to_wstring(j) + L"]";
      const std::wstring type = tet_->pcos_get_string(doc, L"type:" + path);
      const std::wstring value = type == L"name" || type == L"string" ? tet_->pcos_get_string(doc, path) : L"";
      entries += narrow(tet_->pcos_get_string(doc, path + L".key")) + "\t" + narrow(type) + "\t" + narrow(value) + "\n";
    }
    EXPECT_EQ(entries, oracle("info", name)) << name;
    tet_->close_document(doc);
  }
}

TEST_F(TetKit, FieldValuesMatchQpdfAndSignatureTypeIsInherited) {
  make({"form", "signed"});
  for (const char* name : {"form.pdf", "signed.pdf"}) {
    const int doc = open(name);
    ASSERT_NE(doc, -1) << name;
    std::string fields;
    const int count = static_cast<int>(tet_->pcos_get_number(doc, L"length:fields"));
    for (int i = 0; i < count; ++i) {
      const std::wstring field = L"fields[" + std::to_wstring(i) + L"]";
      const std::wstring type = tet_->pcos_get_string(doc, L"type:" + field + L"/V");
      fields += narrow(tet_->pcos_get_string(doc, field + L"/FT")) + "\t" +
                (type == L"null" ? "null" : narrow(tet_->pcos_get_string(doc, field + L"/V"))) + "\n";
    }
    EXPECT_EQ(fields, oracle("fields", name)) << name;
    tet_->close_document(doc);
  }
}

TEST_F(TetKit, SignatureAppearanceIsTheDecodedStreamWithItsNul) {
  make({"signed"});
  const int doc = open("signed.pdf");
  ASSERT_NE(doc, -1);
  ASSERT_EQ(tet_->pcos_get_number(doc, L"length:signaturefields"), 1);
  EXPECT_EQ(tet_->pcos_get_string(doc, L"type:signaturefields[0]/AP/N"), L"stream");
  int length = 0;
  const unsigned char* data = tet_->pcos_get_stream(doc, &length, L"", L"signaturefields[0]/AP/N");
  ASSERT_NE(data, nullptr);
  const qvp_test::RunResult shown =
      qvp_test::runToEnd("/usr/bin/qpdf", {"--show-object=8", "--filtered-stream-data", file("signed.pdf")});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)), shown.output);
  EXPECT_NE(shown.output.find('\0'), std::string::npos);

  // A missing appearance is no stream, not an error.
  data = tet_->pcos_get_stream(doc, &length, L"", L"signaturefields[1]/AP/N");
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0);
}

// "maxlength=n" stops the decoding after n bytes: a stream that inflates to 64 MiB
// gives its first n bytes, a shorter stream or string is whole.
TEST_F(TetKit, StreamDecodingStopsAtTheMaximumLength) {
  make({"bomb", "signed"});
  const int doc = open("bomb.pdf");
  ASSERT_NE(doc, -1);
  const std::string marker = "BOMBSTART metadata marker\n";
  const struct {
    const wchar_t* options;
    size_t length;
  } cases[] = {
      {L"maxlength=4096", 4096},
      {L"maxlength=1", 1},
      {L"maxlength=0", 0},
      {L"maxlength=16777217", 16777217},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    int length = -1;
    const unsigned char* data = tet_->pcos_get_stream(doc, &length, c.options, L"/Root/Metadata");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(static_cast<size_t>(length), c.length);
    const std::string head(reinterpret_cast<const char*>(data), std::min(c.length, marker.size()));
    EXPECT_EQ(head, marker.substr(0, head.size()));
  }

  const int signed_ = open("signed.pdf");
  ASSERT_NE(signed_, -1);
  int whole = 0;
  tet_->pcos_get_stream(signed_, &whole, L"", L"signaturefields[0]/AP/N");
  int capped = 0;
  tet_->pcos_get_stream(signed_, &capped, L"maxlength=1000", L"signaturefields[0]/AP/N");
  EXPECT_EQ(capped, whole) << "a stream shorter than the maximum is whole";
  EXPECT_EQ(tet_->pcos_get_string(signed_, L"type:fields[1]/V"), L"string");
  tet_->pcos_get_stream(signed_, &capped, L"maxlength=3", L"fields[1]/V");
  EXPECT_EQ(capped, 3) << "a string is cut the same way";
}

TEST_F(TetKit, XmpStreamMatchesPdfinfo) {
  make({"xmp"});
  const int doc = open("xmp.pdf");
  ASSERT_NE(doc, -1);
  ASSERT_EQ(tet_->pcos_get_string(doc, L"type:/Root/Metadata"), L"stream");
  int length = 0;
  const unsigned char* data = tet_->pcos_get_stream(doc, &length, L"", L"/Root/Metadata");
  ASSERT_NE(data, nullptr);
  const qvp_test::RunResult meta = qvp_test::runToEnd("/usr/bin/pdfinfo", {"-meta", file("xmp.pdf")});
  std::string expected = meta.output;
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)), expected);

  const int plain = open("text.pdf");
  ASSERT_NE(plain, -1);
  EXPECT_EQ(tet_->pcos_get_string(plain, L"type:/Root/Metadata"), L"null");
}

TEST_F(TetKit, TypeWords) {
  make({"signed"});
  const int doc = open("signed.pdf");
  ASSERT_NE(doc, -1);
  const struct {
    const wchar_t* path;
    const wchar_t* type;
  } cases[] = {
      {L"type:/Root", L"dict"},
      {L"type:/Root/Pages/Kids", L"array"},
      {L"type:/Root/Pages/Kids[0]", L"dict"},
      {L"type:/Root/Pages/Kids[5]", L"null"},
      {L"type:/Root/Pages/Count", L"number"},
      {L"type:/Root/Type", L"name"},
      {L"type:/Info/Title", L"string"},
      {L"type:/Root/AcroForm/NeedAppearances", L"boolean"},
      {L"type:/Root/Pages/Kids[0]/Contents", L"stream"},
      {L"type:/Root/Missing", L"null"},
      {L"type:/Root/Missing/Deeper", L"null"},
      {L"type:fields[0]/V", L"null"},
      {L"type:fields[1]/V", L"string"},
      {L"type:fields[9]/V", L"null"},
      {L"type:pages[0]", L"dict"},
      {L"type:/Info[0].key", L"name"},
  };
  for (const auto& c : cases) EXPECT_EQ(tet_->pcos_get_string(doc, c.path), c.type) << narrow(c.path);
  EXPECT_EQ(tet_->pcos_get_number(doc, L"/Root/Pages/Count"), 1);
  EXPECT_EQ(tet_->pcos_get_string(doc, L"/Root/Type"), L"Catalog");
  EXPECT_EQ(tet_->pcos_get_string(doc, L"/Root/AcroForm/NeedAppearances"), L"true");
  EXPECT_EQ(tet_->pcos_get_string(doc, L"fields[1]/V"), L"Gr\u00FC\u00DFe");
}

TEST_F(TetKit, PageTextHasPdftotextWordsOnceThenEmpty) {
  make({"text", "signed"});
  for (const char* name : {"text.pdf", "signed.pdf"}) {
    const int doc = open(name);
    ASSERT_NE(doc, -1) << name;
    const int pages = static_cast<int>(tet_->pcos_get_number(doc, L"length:pages"));
    ASSERT_GT(pages, 0);
    for (int number = 1; number <= pages; ++number) {
      const int page = tet_->open_page(doc, number, L"granularity=page");
      ASSERT_NE(page, -1);
      const std::string text = narrow(tet_->get_text(page));
      EXPECT_EQ(tet_->get_text(page), L"");
      tet_->close_page(page);
      const std::string n = std::to_string(number);
      const qvp_test::RunResult expected =
          qvp_test::runToEnd("/usr/bin/pdftotext", {"-f", n, "-l", n, file(name), "-"});
      EXPECT_FALSE(qvp_test::wordsOf(expected.output).empty());
      EXPECT_EQ(qvp_test::wordsOf(text), qvp_test::wordsOf(expected.output)) << name << " page " << number;
    }
    tet_->close_document(doc);
  }
}

TEST_F(TetKit, TextReaderCountsPagesOfATreeThatLoops) {
  make({"text", "looping", "nopages"});
  const struct {
    const char* name;
    bool treeWalks;
  } cases[] = {{"text.pdf", true}, {"looping.pdf", false}, {"nopages.pdf", true}};
  for (const auto& c : cases) {
    const int doc = open(c.name);
    ASSERT_NE(doc, -1) << c.name;
    const qvp_test::RunResult info = qvp_test::runToEnd("/usr/bin/pdfinfo", {file(c.name)});
    const size_t at = info.output.find("Pages:");
    const int textPages = at == std::string::npos ? 0 : std::stoi(info.output.substr(at + 6));
    EXPECT_EQ(tet_->pcos_get_number(doc, L"length:textpages"), textPages) << c.name;
    if (c.treeWalks) {
      EXPECT_EQ(tet_->pcos_get_number(doc, L"length:pages"), textPages) << c.name;
    } else {
      EXPECT_THROW(tet_->pcos_get_number(doc, L"length:pages"), TET::Exception) << c.name;
    }
    tet_->close_document(doc);
  }
}

TEST_F(TetKit, UnopenableDocumentsAndPagesGiveMinusOne) {
  make({"nopages", "text"});
  root_.writeFile("/garbage.pdf", "this is not a PDF document at all\n");
  root_.writeFile("/empty.pdf", "");
  for (const char* name : {"garbage.pdf", "empty.pdf", "missing.pdf"}) EXPECT_EQ(open(name), -1) << name;

  const int empty = open("nopages.pdf");
  ASSERT_NE(empty, -1);
  EXPECT_EQ(tet_->pcos_get_number(empty, L"length:pages"), 0);
  EXPECT_EQ(tet_->pcos_get_number(empty, L"length:fields"), 2);
  EXPECT_EQ(tet_->pcos_get_string(empty, L"fields[0]/V"), L"Secret value 42");
  EXPECT_EQ(tet_->open_page(empty, 1, L""), -1);

  const int doc = open("text.pdf");
  ASSERT_NE(doc, -1);
  for (int number : {0, -1, 3, 1000}) EXPECT_EQ(tet_->open_page(doc, number, L""), -1) << number;
}

// Reads each document's file by name in both readers while it lives.
struct ReadingThroughFiles {
  ReadingThroughFiles() { pdflib::test::setReadsThroughFiles(true); }
  ~ReadingThroughFiles() { pdflib::test::setReadsThroughFiles(false); }
};

// What the kit answers about a document: its counts (or the error of a tree that
// cannot be walked) and every page's text, from TET_get_text and from get_text.
std::string answersFor(TET& tet, const std::string& path) {
  const int doc = tet.open_document(wide(path), L"");
  if (doc == -1) return "unopenable";
  std::ostringstream answers;
  try {
    answers << "pages " << tet.pcos_get_number(doc, L"length:pages") << "\n";
  } catch (const TET::Exception& error) {
    answers << "pages error " << error.get_errnum() << " " << narrow(error.get_errmsg()) << "\n";
  }
  const int pages = static_cast<int>(tet.pcos_get_number(doc, L"length:textpages"));
  answers << "textpages " << pages << "\nfields " << tet.pcos_get_number(doc, L"length:fields") << "\n";
  for (int number = 1; number <= pages + 1; ++number) {
    const int page = tet.open_page(doc, number, L"granularity=page");
    answers << "page " << number << (page == -1 ? " unopenable" : "") << "\n";
    if (page == -1) continue;
    int length = -1;
    const char* text = pdflib::TET_get_text(&tet, page, &length);
    answers << (text == nullptr ? std::string("(null)") : std::string(text, static_cast<size_t>(length))) << "\n";
    EXPECT_EQ(pdflib::TET_get_text(&tet, page, &length), nullptr);
    EXPECT_EQ(length, 0);
    tet.close_page(page);
    const int again = tet.open_page(doc, number, L"granularity=page");
    answers << narrow(tet.get_text(again)) << "\n";
    tet.close_page(again);
  }
  tet.close_document(doc);
  return answers.str();
}

TEST_F(TetKit, MappedDocumentsAnswerAsDocumentsReadThroughTheirFile) {
  make({});
  root_.writeFile("/garbage.pdf", "this is not a PDF document at all\n");
  root_.writeFile("/empty.pdf", "");
  const std::string signedBytes = qvp_test::contentOf(file("signed.pdf"));
  root_.writeFile("/cut.pdf", signedBytes.substr(0, signedBytes.size() / 2));
  for (const char* name : {"text.pdf", "xmp.pdf", "form.pdf", "signed.pdf", "nopages.pdf", "badsignature.pdf",
                           "badfield.pdf", "bomb.pdf", "looping.pdf", "unicode.pdf", "manypages.pdf", "garbage.pdf",
                           "empty.pdf", "cut.pdf"}) {
    const std::string mapped = answersFor(*tet_, file(name));
    ReadingThroughFiles reference;
    EXPECT_EQ(mapped, answersFor(*tet_, file(name))) << name;
  }
}

TEST_F(TetKit, TextBeyondLatinKeepsItsCharactersInUtf8) {
  make({"unicode"});
  const int doc = open("unicode.pdf");
  ASSERT_NE(doc, -1);
  const int page = tet_->open_page(doc, 1, L"");
  ASSERT_NE(page, -1);
  int length = 0;
  const char* text = pdflib::TET_get_text(tet_.get(), page, &length);
  ASSERT_NE(text, nullptr);
  const std::string utf8(text, static_cast<size_t>(length));
  // Two bytes, three, four (a surrogate pair in the reader's text), and the byte
  // order mark as a character.
  EXPECT_NE(utf8.find("\xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80\xC4\xB0 \xEF\xBB\xBF"), std::string::npos) << utf8;
  const qvp_test::RunResult expected = qvp_test::runToEnd("/usr/bin/pdftotext", {file("unicode.pdf"), "-"});
  EXPECT_EQ(qvp_test::wordsOf(utf8), qvp_test::wordsOf(expected.output));
}

TEST_F(TetKit, OnlyRegularFilesAreOpened) {
  make({"text"});
  ASSERT_EQ(symlink(file("text.pdf").c_str(), file("link.pdf").c_str()), 0);
  ASSERT_EQ(mkfifo(file("fifo.pdf").c_str(), 0600), 0);
  // A FIFO with no writer would hold an open that waits for one.
  EXPECT_EQ(open("fifo.pdf"), -1);
  EXPECT_EQ(open("link.pdf"), -1);
  EXPECT_NE(open("text.pdf"), -1);
}

TEST_F(TetKit, BadPathsAndHandlesThrowWithNumberAndMessage) {
  make({"text"});
  const int doc = open("text.pdf");
  ASSERT_NE(doc, -1);
  const struct {
    const wchar_t* path;
    int errnum;
  } numberCases[] = {
      {L"bogus", TET::ERROR_BAD_PATH},
      {L"length:nothing", TET::ERROR_BAD_PATH},
      {L"fields[x]/V", TET::ERROR_BAD_PATH},
      {L"fields[", TET::ERROR_BAD_PATH},
      {L"fields[]", TET::ERROR_BAD_PATH},
      {L"/Info[0].kee", TET::ERROR_BAD_PATH},
      {L"/Root/Type.key", TET::ERROR_BAD_PATH},
      {L"/", TET::ERROR_BAD_PATH},
      {L"", TET::ERROR_BAD_PATH},
      {L"/Root/Type", TET::ERROR_WRONG_TYPE},
      {L"/Root/Missing", TET::ERROR_NO_OBJECT},
      {L"pages", TET::ERROR_WRONG_TYPE},
      {L"length:/Root/Type", TET::ERROR_WRONG_TYPE},
  };
  for (const auto& c : numberCases) {
    try {
      tet_->pcos_get_number(doc, c.path);
      ADD_FAILURE() << "no exception for " << narrow(c.path);
    } catch (const TET::Exception& error) {
      EXPECT_EQ(error.get_errnum(), c.errnum) << narrow(c.path);
      EXPECT_FALSE(error.get_errmsg().empty());
    }
  }
  EXPECT_THROW(tet_->pcos_get_string(doc, L"/Root/Missing"), TET::Exception);
  EXPECT_THROW(tet_->pcos_get_string(doc, L"/Root/Pages"), TET::Exception);
  int length = 7;
  EXPECT_THROW(tet_->pcos_get_stream(doc, &length, L"", L"/Root/Pages/Count"), TET::Exception);
  EXPECT_THROW(tet_->pcos_get_number(doc + 100, L"length:pages"), TET::Exception);
  EXPECT_THROW(tet_->open_page(doc + 100, 1, L""), TET::Exception);
  EXPECT_THROW(tet_->get_text(12345), TET::Exception);
  EXPECT_THROW(tet_->close_page(12345), TET::Exception);

  // Pages go with their document.
  const int page = tet_->open_page(doc, 1, L"");
  ASSERT_NE(page, -1);
  tet_->close_document(doc);
  EXPECT_THROW(tet_->get_text(page), TET::Exception);
  EXPECT_THROW(tet_->close_document(doc), TET::Exception);
}

}  // namespace
