#include "src/dlp/cap/extract/OleDocDataFilter.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/StringsFilter.h"
#include "src/dlp/cap/extract/catdoc/DocumentEntryPoints.h"
#include "support/EnvironmentSetting.h"
#include "support/TempRoot.h"
#include "tests/dlp/cap/extract/CompoundFileWriter.h"
#include "support/FilterTestSupport.h"
#include "tests/dlp/cap/extract/catdoc/LegacyOfficeStreams.h"

// The OLE document filter spools its input, runs the extractor of its mode once the
// input is complete and delivers metadata (flagged) before text.

namespace {

using qvp_test::CompoundFileWriter;

using legacy_office_test::le16;
using legacy_office_test::le32;
using legacy_office_test::wordStream;

// A summary-information stream whose title (code page 1252) is `title`.
std::string summaryStream(const std::string& title) {
  return legacy_office_test::propertySet(legacy_office_test::SUMMARY_ID, 2, title);
}

// A Word document whose text is long enough to need several output pieces.
std::string wordDocument(const std::string& title, std::string* text) {
  std::string body;
  for (int i = 0; i < 40; ++i) body += "Paragraph " + std::to_string(i) + " of the budget\r";
  if (text != nullptr) *text = body;
  CompoundFileWriter writer;
  writer.addStream("\x05SummaryInformation", summaryStream(title));
  writer.addStream("WordDocument", wordStream(body));
  return writer.build();
}

const cf::FilterSettings kNoMetadata;
const cf::FilterSettings kMetadata(cf::FilterSettings::EXTRACT_METADATA);

size_t filesIn(const std::string& dir) {
  size_t count = 0;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return 0;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  closedir(listing);
  return count;
}

size_t openDescriptors() { return filesIn("/proc/self/fd"); }

TEST(OleDocDataFilter, MetadataOffGivesTextFirst) {
  std::string body;
  const std::string document = wordDocument("Budget", &body);
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    cf::OleDocDataFilter filter(kNoMetadata, cf::OleDocFilterMode::WORD);
    const filter_test::FilterRun run = filter_test::runFilter(filter, document, chunk, 100);
    EXPECT_EQ(run.failures, 0) << chunk;
    EXPECT_FALSE(run.stalled) << chunk;
    EXPECT_EQ(run.metadata, "") << chunk;
    EXPECT_EQ(run.output.rfind("Paragraph 0 of the budget\n", 0), 0u) << chunk;
    EXPECT_NE(run.output.find("Paragraph 39 of the budget\n"), std::string::npos) << chunk;
  }
}

TEST(OleDocDataFilter, MetadataOnComesFirstAndFlagged) {
  const std::string document = wordDocument("Budget", nullptr);
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    cf::OleDocDataFilter filter(kMetadata, cf::OleDocFilterMode::WORD);
    const filter_test::FilterRun run = filter_test::runFilter(filter, document, chunk, 100);
    EXPECT_EQ(run.failures, 0) << chunk;
    EXPECT_EQ(run.metadata, "Title = Budget\n") << chunk;
    EXPECT_EQ(run.output.rfind("Paragraph 0 of the budget\n", 0), 0u) << chunk;
  }

  // Piece by piece: metadata pieces, flagged, then text pieces, unflagged.
  cf::OleDocDataFilter filter(kMetadata, cf::OleDocFilterMode::WORD);
  const char* cursor = document.data();
  char out[4];
  cf::FilterChainState state;
  ASSERT_EQ(filter.update(cursor, document.data() + document.size(), out, sizeof(out), state), 0);
  EXPECT_EQ(cursor, document.data() + document.size());
  std::vector<std::pair<bool, std::string>> pieces;
  for (int guard = 0; guard < 10000; ++guard) {
    cf::FilterChainState call;
    const int n = filter.finalUpdate(out, sizeof(out), call);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    pieces.emplace_back(call.metadataOutput(), std::string(out, static_cast<size_t>(n)));
  }
  std::string metadata;
  size_t i = 0;
  for (; i < pieces.size() && pieces[i].first; ++i) metadata += pieces[i].second;
  EXPECT_EQ(metadata, "Title = Budget\n");
  std::string text;
  for (; i < pieces.size(); ++i) {
    EXPECT_FALSE(pieces[i].first) << "metadata after text";
    text += pieces[i].second;
  }
  EXPECT_EQ(text.rfind("Paragraph 0", 0), 0u);
  // Delivery has ended for good.
  cf::FilterChainState last;
  EXPECT_EQ(filter.finalUpdate(out, sizeof(out), last), 0);
}

TEST(OleDocDataFilter, EmptyInputMakesNoFile) {
  qvp_test::TempRoot root;
  const std::string tempDir = root.dir() + "/spool";
  qvp_test::makeDirectories(tempDir);
  qvp_test::EnvironmentSetting tmpdir("TMPDIR", tempDir.c_str());
  const size_t descriptors = openDescriptors();
  cf::OleDocDataFilter filter(kMetadata, cf::OleDocFilterMode::WORD);
  const char* nothing = "";
  const char* cursor = nothing;
  char out[16];
  cf::FilterChainState state;
  EXPECT_EQ(filter.update(cursor, nothing, out, sizeof(out), state), 0);
  EXPECT_EQ(openDescriptors(), descriptors);
  EXPECT_EQ(filter.finalUpdate(out, sizeof(out), state), 0);
  EXPECT_EQ(state.flags, 0);
  EXPECT_EQ(filesIn(tempDir), 0u);
}

TEST(OleDocDataFilter, RefusedInputFails) {
  const struct {
    const char* name;
    cf::OleDocFilterMode mode;
    std::string input;
  } cases[] = {
      {"text in Word mode", cf::OleDocFilterMode::WORD, "Just a line of plain text, not a compound file."},
      {"text in Excel mode", cf::OleDocFilterMode::EXCEL, "Just a line of plain text, not a compound file."},
      {"text in PowerPoint mode", cf::OleDocFilterMode::POWERPOINT, std::string(2048, 'x')},
      {"text in Visio mode", cf::OleDocFilterMode::VISIO, std::string(2048, 'x')},
      {"compound file in RTF mode", cf::OleDocFilterMode::RTF, wordDocument("Budget", nullptr)},
      {"unknown mode", static_cast<cf::OleDocFilterMode>(6), wordDocument("Budget", nullptr)},
      {"negative mode", static_cast<cf::OleDocFilterMode>(-1), wordDocument("Budget", nullptr)},
  };
  for (const auto& c : cases) {
    cf::OleDocDataFilter filter(kMetadata, c.mode);
    const filter_test::FilterRun run = filter_test::runFilter(filter, c.input, 4096);
    EXPECT_EQ(run.failures, 1) << c.name;
    EXPECT_EQ(run.output, "") << c.name;
    EXPECT_EQ(run.metadata, "") << c.name;
    // Nothing is delivered afterwards either.
    char out[16];
    cf::FilterChainState state;
    EXPECT_EQ(filter.finalUpdate(out, sizeof(out), state), 0) << c.name;
  }
}

TEST(OleDocDataFilter, SpoolFileIsAnonymousAndClosedAfterDelivery) {
  qvp_test::TempRoot root;
  const std::string tempDir = root.dir() + "/spool";
  qvp_test::makeDirectories(tempDir);
  qvp_test::EnvironmentSetting tmpdir("TMPDIR", tempDir.c_str());
  const std::string document = wordDocument("Budget", nullptr);
  const size_t descriptors = openDescriptors();
  {
    cf::OleDocDataFilter filter(kNoMetadata, cf::OleDocFilterMode::WORD);
    const char* cursor = document.data();
    char out[64];
    cf::FilterChainState state;
    ASSERT_EQ(filter.update(cursor, document.data() + 100, out, sizeof(out), state), 0);
    // The file is open but has no name.
    EXPECT_EQ(openDescriptors(), descriptors + 1);
    EXPECT_EQ(filesIn(tempDir), 0u);
    ASSERT_EQ(filter.update(cursor, document.data() + document.size(), out, sizeof(out), state), 0);
    int n = 0;
    do {
      n = filter.finalUpdate(out, sizeof(out), state);
    } while (n > 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(openDescriptors(), descriptors);
  }
  {
    // A filter dropped halfway closes its file.
    cf::OleDocDataFilter filter(kNoMetadata, cf::OleDocFilterMode::WORD);
    const char* cursor = document.data();
    char out[64];
    cf::FilterChainState state;
    ASSERT_EQ(filter.update(cursor, document.data() + 100, out, sizeof(out), state), 0);
  }
  EXPECT_EQ(openDescriptors(), descriptors);
  EXPECT_EQ(filesIn(tempDir), 0u);
}

TEST(OleDocDataFilter, NoTemporaryFileFails) {
  cf::OleDocDataFilter filter(kNoMetadata, cf::OleDocFilterMode::WORD);
  const std::string document = wordDocument("Budget", nullptr);
  const char* cursor = document.data();
  char out[16];
  cf::FilterChainState state;
  // No descriptor can be opened while the limit stands at the lowest free one.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit tight = before;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const int result = filter.update(cursor, document.data() + document.size(), out, sizeof(out), state);
  setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(cursor, document.data() + document.size());
  // The document goes unread, and the scan is told so.
  EXPECT_TRUE(state.contentSkipped());
  EXPECT_EQ(state.skipCause, "Word document left unread: its temporary file could not be made, errno: 24");
  EXPECT_EQ(filter.finalUpdate(out, sizeof(out), state), 0);
}

TEST(OleDocDataFilter, EveryModeReadsItsDocument) {
  const std::string workbook = legacy_office_test::workbookStream("Ledger");
  auto atom = [](unsigned type, const std::string& data) { return le16(0) + le16(type) + le32(data.size()) + data; };
  const std::string presentation = atom(1000, atom(4080, atom(4008, "Slide title"))) + atom(1002, "");
  CompoundFileWriter excel;
  excel.addStream("Workbook", workbook);
  CompoundFileWriter powerPoint;
  powerPoint.addStream("PowerPoint Document", presentation);
  CompoundFileWriter hwp;
  hwp.addStream("PrvText", std::string("P\0r\0e\0v\0i\0e\0w\0", 14));

  const struct {
    const char* name;
    cf::OleDocFilterMode mode;
    std::string input;
    std::string text;
  } cases[] = {
      {"Excel", cf::OleDocFilterMode::EXCEL, excel.build(), "\"Ledger\"\n\f"},
      {"PowerPoint", cf::OleDocFilterMode::POWERPOINT, powerPoint.build(), "Slide title\n\f"},
      {"HWP", cf::OleDocFilterMode::WORD, hwp.build(), "Preview"},
      {"RTF", cf::OleDocFilterMode::RTF, "{\\rtf1\\ansi Hello RTF world\\par}", "Hello RTF world"},
  };
  for (const auto& c : cases) {
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      cf::OleDocDataFilter filter(kMetadata, c.mode);
      const filter_test::FilterRun run = filter_test::runFilter(filter, c.input, chunk, 5);
      EXPECT_EQ(run.failures, 0) << c.name << " " << chunk;
      EXPECT_EQ(run.output.rfind(c.text, 0), 0u) << c.name << " " << chunk << ": " << run.output;
      EXPECT_EQ(run.metadata, "") << c.name << " " << chunk;
    }
  }
}

// A large RTF document's text is read as it is delivered: the filter never holds
// much more than one output's worth, and the pieces add up to the whole text.
TEST(OleDocDataFilter, RtfTextIsReadAsItIsDelivered) {
  std::string document = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}\n";
  for (int i = 0; document.size() < 4 * 1024 * 1024; ++i) {
    document += "\\pard Paragraph " + std::to_string(i) + " of the quarterly budget, card 4111 1111 1111 1111.\\par\n";
  }
  document += "}";
  qvp_test::TempRoot root;
  const std::string path = root.dir() + "/document.rtf";
  filter_test::writeFile(path, document);
  std::string whole;
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(catdoc::process_rtf(file, whole, nullptr));
  std::fclose(file);

  constexpr size_t OUT_SIZE = 65536;
  cf::OleDocDataFilter filter(kNoMetadata, cf::OleDocFilterMode::RTF);
  std::vector<char> out(OUT_SIZE);
  cf::FilterChainState state;
  const char* cursor = document.data();
  ASSERT_EQ(filter.update(cursor, document.data() + document.size(), out.data(), out.size(), state), 0);
  std::string delivered;
  size_t largestHeld = 0;
  for (int n = filter.finalUpdate(out.data(), out.size(), state); n > 0;
       n = filter.finalUpdate(out.data(), out.size(), state)) {
    delivered.append(out.data(), static_cast<size_t>(n));
    largestHeld = std::max(largestHeld, filter.heldTextBytes());
  }
  EXPECT_EQ(delivered, whole);
  EXPECT_GT(whole.size(), 16 * OUT_SIZE);
  EXPECT_LE(largestHeld, 2 * OUT_SIZE);
}

TEST(OleDocDataFilter, DirectoryPicksTheReader) {
  CompoundFileWriter excel;
  excel.addStream("\x05SummaryInformation", summaryStream("Ledger title"));
  excel.addStream("Workbook", legacy_office_test::workbookStream("Ledger"));
  CompoundFileWriter olderExcel;
  olderExcel.addStream("Book", legacy_office_test::workbookStream("Old ledger"));
  CompoundFileWriter wordWithWorkbook;
  wordWithWorkbook.addStream("Workbook", legacy_office_test::workbookStream("Embedded"));
  wordWithWorkbook.addStream("WordDocument", wordStream("Letter text\r"));
  CompoundFileWriter powerPoint;
  powerPoint.addStream("PowerPoint Document", legacy_office_test::presentationStream(u"Wide title", "Narrow title"));
  powerPoint.addStream("\x05SummaryInformation", summaryStream("Deck title"));
  // The signature of a compound file and nothing that reads as one.
  const std::string broken = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0') +
                             "Loose text in a broken file" + std::string(40, '\x01');

  const struct {
    const char* name;
    std::string input;
    std::string metadata;
    std::string textStart;  // the text begins with this
    std::string absent;     // and does not hold this
  } cases[] = {
      {"Word", wordDocument("Budget", nullptr), "Title = Budget\n", "Paragraph 0 of the budget\n", "Budget"},
      {"Excel", excel.build(), "Title = Ledger title\n", "\"Ledger\"\n\f", "Ledger title"},
      {"older Excel", olderExcel.build(), "", "\"Old ledger\"\n\f", "Root Entry"},
      {"Word wins over an embedded workbook", wordWithWorkbook.build(), "", "Letter text\n", "Embedded"},
      // Printable strings as the strings filter reads them: the 8-bit title, the
      // UTF-16 one and the names of the directory, no metadata.
      {"PowerPoint", powerPoint.build(), "", "", "Title = "},
      {"no readable directory", broken, "", "", "\x01"},
  };
  for (const auto& c : cases) {
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      cf::OleDocDataFilter filter(kMetadata, cf::OleDocFilterMode::BY_DIRECTORY);
      const filter_test::FilterRun run = filter_test::runFilter(filter, c.input, chunk, 100);
      EXPECT_EQ(run.failures, 0) << c.name << " " << chunk;
      EXPECT_FALSE(run.stalled) << c.name << " " << chunk;
      EXPECT_EQ(run.metadata, c.metadata) << c.name << " " << chunk;
      EXPECT_EQ(run.output.rfind(c.textStart, 0), 0u) << c.name << " " << chunk << ": " << run.output;
      EXPECT_EQ(run.output.find(c.absent), std::string::npos) << c.name << " " << chunk << ": " << run.output;
    }
  }
}

TEST(OleDocDataFilter, DirectoryWithoutDocumentGivesWhatPrintableStringsGive) {
  CompoundFileWriter powerPoint;
  powerPoint.addStream("PowerPoint Document", legacy_office_test::presentationStream(u"Wide title", "Narrow title"));
  powerPoint.addStream("Pictures", std::string(3000, '\x7F') + "Caption 4111 1111 1111 1111");
  const std::string input = powerPoint.build();
  // Both read the whole file in one piece, so runs are cut at the same places.
  cf::StringsFilter strings(kMetadata);
  const filter_test::FilterRun expected = filter_test::runFilter(strings, input, input.size(), input.size());
  ASSERT_NE(expected.output.find("Narrow title\n"), std::string::npos);
  ASSERT_NE(expected.output.find("W\0i\0d\0e\0"), std::string::npos);
  for (size_t outSize : {size_t{1}, input.size()}) {
    cf::OleDocDataFilter filter(kMetadata, cf::OleDocFilterMode::BY_DIRECTORY);
    const filter_test::FilterRun run = filter_test::runFilter(filter, input, input.size(), outSize);
    EXPECT_EQ(run.failures, 0) << outSize;
    EXPECT_FALSE(run.stalled) << outSize;
    EXPECT_EQ(run.metadata, "") << outSize;
    if (outSize >= input.size()) {
      EXPECT_EQ(run.output, expected.output);
    } else {
      // One byte at a time no run is long enough to end with a line feed, and
      // every printable byte still comes out.
      EXPECT_NE(run.output.find("Narrow title"), std::string::npos) << outSize;
      EXPECT_NE(run.output.find("Caption 4111 1111 1111 1111"), std::string::npos) << outSize;
    }
  }
}

TEST(OleDocDataFilter, VisioStreamTheLibraryRefusesGivesNothing) {
  CompoundFileWriter writer;
  writer.addStream("VisioDocument", std::string(5000, 'v'));
  cf::OleDocDataFilter filter(kMetadata, cf::OleDocFilterMode::VISIO);
  const filter_test::FilterRun run = filter_test::runFilter(filter, writer.build(), 4096);
  EXPECT_EQ(run.failures, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.metadata, "");
}

}  // namespace
