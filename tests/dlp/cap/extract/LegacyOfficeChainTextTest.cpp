#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/FilterChain.h"
#include "tests/dlp/cap/extract/CompoundFileWriter.h"
#include "support/FilterTestSupport.h"
#include "tests/dlp/cap/extract/catdoc/LegacyOfficeStreams.h"

// The text and metadata the filter chain gives for Word, Excel, PowerPoint and RTF
// documents stay byte for byte what they were: every document is made here from a
// fixed seed, and the SHA-256 of what the chain gave is compared with the digest
// kept for it in tests/fixtures/legacy_office/chain_text.sha256. The documents
// stress the line layout: wraps at blanks, tabs and inside characters, numbers in
// groups across the wrap, paragraphs longer than the line buffer and the paragraph
// buffer, tables, fields, and every code the readers translate.

namespace {

using legacy_office_test::le16;
using legacy_office_test::le32;
using legacy_office_test::utf16;
using legacy_office_test::biff::cellHeader;
using legacy_office_test::biff::record;
using legacy_office_test::biff::text8;
using qvp_test::CompoundFileWriter;

std::string digestsPath() {
  std::string folder = __FILE__;
  folder.erase(folder.find_last_of('/'));
  folder.erase(folder.find_last_of('/'));
  folder.erase(folder.find_last_of('/'));
  folder.erase(folder.find_last_of('/'));
  return folder + "/fixtures/legacy_office/chain_text.sha256";
}

// "name digest" lines.
std::map<std::string, std::string> keptDigests() {
  std::map<std::string, std::string> digests;
  std::ifstream in(digestsPath());
  std::string name;
  std::string digest;
  while (in >> name >> digest) digests[name] = digest;
  return digests;
}

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0xF];
  }
  return text;
}

// A small fixed generator, so the documents are the same on every machine.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ >> 11);
  }
  uint32_t below(uint32_t bound) { return next() % bound; }
  bool percent(uint32_t chance) { return below(100) < chance; }

 private:
  uint64_t state_;
};

const char* const WORDS[] = {"the", "budget", "of", "card", "account", "number", "and", "Zürich", "naïve",
                             "Привет", "中文", "€", "résumé", "to", "customer", "statement", "a", "is"};

// Prose with the codes of Word text mixed in: paragraph marks, line breaks, tabs,
// table cells and rows, fields, hyphens, page breaks, pictures, footnotes, byte
// order marks, surrogates and unknown control codes, and numbers written in groups.
// `paragraphMarks` is the chance, in tenths of a percent, that a paragraph ends at
// a break: low values give paragraphs of many lines.
std::u16string wordText(Random& random, size_t units, uint32_t paragraphMarks = 1000) {
  static const char16_t CODES[] = {13, 11, 9, 7, 19, 20, 21, 30, 31, 12, 1, 2, 3, 0xFEFF, 0xD83D, 0xDE00, 0xAD, 0x1C};
  std::u16string text;
  while (text.size() < units) {
    const uint32_t pick = random.below(100);
    if (pick < 60) {
      const std::string word = WORDS[random.below(sizeof(WORDS) / sizeof(WORDS[0]))];
      // The words are UTF-8 here; every character is one UTF-16 unit.
      for (size_t i = 0; i < word.size();) {
        const unsigned char c = static_cast<unsigned char>(word[i]);
        unsigned codePoint = c;
        size_t length = 1;
        if (c >= 0xE0) {
          codePoint = (c & 0x0F) << 12 | (word[i + 1] & 0x3F) << 6 | (word[i + 2] & 0x3F);
          length = 3;
        } else if (c >= 0xC0) {
          codePoint = (c & 0x1F) << 6 | (word[i + 1] & 0x3F);
          length = 2;
        }
        text += static_cast<char16_t>(codePoint);
        i += length;
      }
      text += random.percent(90) ? u" " : random.percent(50) ? u"  " : u"\t";
    } else if (pick < 70) {
      // A number in groups parted by single blanks or hyphens, sometimes long.
      const uint32_t groups = 1 + random.below(random.percent(10) ? 200 : 6);
      for (uint32_t g = 0; g < groups; ++g) {
        if (g > 0) text += random.percent(70) ? u' ' : u'-';
        for (uint32_t d = 0, n = 1 + random.below(5); d < n; ++d) text += static_cast<char16_t>(u'0' + random.below(10));
      }
      text += random.percent(80) ? u" " : u"";
    } else if (pick < 75) {
      // A run without a blank, longer than a line.
      const uint32_t length = random.below(random.percent(20) ? 700 : 120);
      const char16_t letter = random.percent(70) ? u'x' : random.percent(50) ? u'\u00e9' : u'\u4e2d';
      text.append(length, letter);
    } else if (paragraphMarks < 1000 && random.below(1000) >= paragraphMarks) {
      text += u' ';
    } else if (pick < 90) {
      text += u'\r';
    } else {
      text += CODES[random.below(sizeof(CODES) / sizeof(CODES[0]))];
    }
  }
  text.resize(units);
  return text;
}

// A "WordDocument" stream of UTF-16 text (the wide-character flag set).
std::string wideWordStream(const std::u16string& text) {
  std::string stream(1024, '\0');
  const std::string bytes = utf16(text);
  CompoundFileWriter::put16(stream, 0, 0xA5EC);
  CompoundFileWriter::put16(stream, 10, 0x1000);
  CompoundFileWriter::put32(stream, 24, 1024);
  CompoundFileWriter::put32(stream, 28, static_cast<uint32_t>(1024 + bytes.size()));
  return stream + bytes + std::string(512, '\0');
}

std::string summaryStream(const std::string& title) {
  return legacy_office_test::propertySet(legacy_office_test::SUMMARY_ID, 2, title);
}

std::string compoundFile(const std::string& streamName, const std::string& stream, const std::string& title) {
  CompoundFileWriter writer;
  if (!title.empty()) writer.addStream("\x05SummaryInformation", summaryStream(title));
  writer.addStream(streamName, stream);
  return writer.build();
}

std::string wideWordDocument(uint64_t seed, size_t units, uint32_t paragraphMarks = 1000) {
  Random random(seed);
  return compoundFile("WordDocument", wideWordStream(wordText(random, units, paragraphMarks)), "Quarterly budget");
}

// Paragraphs of tens of thousands of characters without a blank, letters of one,
// two and three UTF-8 bytes mixed, so every line is cut at the width or just
// before it.
std::string unbrokenWordDocument(uint64_t seed) {
  Random random(seed);
  static const char16_t LETTERS[] = {u'x', u'\u00e9', u'\u4e2d', u'7', u'.'};
  std::u16string text;
  for (int paragraph = 0; paragraph < 6; ++paragraph) {
    for (uint32_t i = 0, n = 15000 + random.below(20000); i < n; ++i) text += LETTERS[random.below(5)];
    text += u'\r';
  }
  return compoundFile("WordDocument", wideWordStream(text), "");
}

// 8-bit Word text: code-page bytes, blanks and paragraph marks.
std::string narrowWordDocument(uint64_t seed, size_t bytes) {
  Random random(seed);
  std::string text;
  while (text.size() < bytes) {
    const uint32_t pick = random.below(100);
    if (pick < 70) {
      text += static_cast<char>('a' + random.below(26));
    } else if (pick < 85) {
      text += ' ';
    } else if (pick < 90) {
      text += '\r';
    } else if (pick < 95) {
      text += static_cast<char>('0' + random.below(10));
    } else {
      text += static_cast<char>(0x80 + random.below(0x80));
    }
  }
  return compoundFile("WordDocument", legacy_office_test::wordStream(text), "");
}

// A UTF-16 string with its length and flags, as a shared string or label holds it.
std::string wideText(const std::u16string& text) { return le16(text.size()) + std::string(1, '\1') + utf16(text); }

std::string narrowText(Random& random) {
  std::string text;
  for (uint32_t i = 0, n = random.below(60); i < n; ++i) {
    const uint32_t pick = random.below(100);
    text += pick < 70 ? static_cast<char>('a' + random.below(26))
            : pick < 80 ? ' '
            : pick < 85 ? '"'
            : pick < 90 ? ','
            : pick < 95 ? static_cast<char>('0' + random.below(10))
                        : static_cast<char>(0xA0 + random.below(0x60));
  }
  return text;
}

// A workbook of two sheets: shared strings (8-bit and UTF-16, across CONTINUE
// records), labels with quotes and separators, numbers, RK values, dates.
std::string workbookDocument(uint64_t seed, int rows) {
  Random random(seed);
  std::string stream = record(0x0809, le16(0x0600) + le16(0x0005) + std::string(12, '\0'));
  stream += record(0x0042, le16(1252));
  for (int i = 0; i < 16; ++i) stream += record(0x00E0, le16(0) + le16(i == 15 ? 14 : 0) + std::string(16, '\0'));
  const uint32_t shared = 3000;
  std::vector<std::string> strings;
  for (uint32_t i = 0; i < shared; ++i) {
    strings.push_back(random.percent(30) ? wideText(wordText(random, 1 + random.below(30)))
                                         : text8(narrowText(random)));
  }
  stream += legacy_office_test::biff::sharedStringTable(shared, [&](uint32_t i) { return strings[i]; });
  stream += record(0x000A, "");
  for (int sheet = 0; sheet < 2; ++sheet) {
    stream += record(0x0809, le16(0x0600) + le16(0x0010) + std::string(12, '\0'));
    for (int row = 0; row < rows; ++row) {
      double value = static_cast<double>(random.next()) / 1024.0 - 100000;
      stream += record(0x00FD, cellHeader(row, 0, 0) + le32(random.below(shared)));
      stream += record(0x0203, cellHeader(row, 1, 0) + std::string(reinterpret_cast<const char*>(&value), 8));
      stream += record(0x027E, cellHeader(row, 2, 0) + le32(random.below(1000000) << 2 | 3));
      stream += record(0x027E, cellHeader(row, 3, 15) + le32((30000 + random.below(20000)) << 2 | 2));
      // Draws in the order the recorded digests were made with, whatever order a
      // compiler evaluates operands in.
      const std::string label = text8(narrowText(random));
      const uint32_t labelColumn = 4 + random.below(3);
      stream += record(0x0204, cellHeader(row, labelColumn, 0) + label);
    }
    stream += record(0x000A, "");
  }
  return compoundFile("Workbook", stream, "Ledger");
}

std::string presentationDocument(uint64_t seed) {
  Random random(seed);
  const std::string title = narrowText(random);
  const std::u16string body = wordText(random, 3000);
  return compoundFile("PowerPoint Document", legacy_office_test::presentationStream(body, title), "Slides");
}

// RTF with paragraphs, line breaks, tabs, table cells, hex and Unicode escapes
// (pairs of surrogates among them), skipped destinations and long runs.
std::string rtfDocument(uint64_t seed, size_t size) {
  Random random(seed);
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}{\\*\\generator made here;}\n";
  while (rtf.size() < size) {
    const uint32_t pick = random.below(100);
    if (pick < 55) {
      rtf += std::string(WORDS[random.below(7)]) + " ";
    } else if (pick < 62) {
      for (uint32_t g = 0, n = 1 + random.below(6); g < n; ++g) rtf += (g ? " " : "") + std::to_string(1000 + random.below(9000));
      rtf += ' ';
    } else if (pick < 70) {
      rtf += "\\par\n";
    } else if (pick < 73) {
      rtf += "\\line ";
    } else if (pick < 76) {
      rtf += "\\tab ";
    } else if (pick < 79) {
      rtf += "\\cell ";
    } else if (pick < 81) {
      rtf += "\\row ";
    } else if (pick < 85) {
      static const char* const HEX[] = {"\\'e9", "\\'80", "\\'a0", "\\'ad", "\\'93"};
      rtf += HEX[random.below(5)];
    } else if (pick < 90) {
      static const char* const UNICODE[] = {"\\u1046?", "\\u20013?", "\\u-10179?\\u-8704?", "\\u8364?", "\\u173?"};
      rtf += UNICODE[random.below(5)];
    } else if (pick < 93) {
      rtf += "{\\*\\skipped hidden words}";
    } else if (pick < 96) {
      rtf += "{\\b bold " + std::string(WORDS[random.below(7)]) + "}";
    } else {
      rtf += std::string(random.below(300), 'y');
    }
  }
  return rtf + "}";
}

struct DocumentCase {
  std::string name;
  std::string bytes;
};

std::vector<DocumentCase> documents() {
  std::vector<DocumentCase> cases;
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    cases.push_back({"word-utf16-" + std::to_string(seed), wideWordDocument(seed, 2000 + 3000 * seed)});
  }
  // Paragraphs longer than the paragraph buffer.
  cases.push_back({"word-utf16-long", wideWordDocument(99, 700000)});
  cases.push_back({"word-utf16-unbroken", unbrokenWordDocument(7)});
  // Paragraphs of hundreds of lines, wrapped many times over.
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    cases.push_back({"word-utf16-long-paragraphs-" + std::to_string(seed), wideWordDocument(seed + 200, 60000, 3)});
  }
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    cases.push_back({"word-8bit-" + std::to_string(seed), narrowWordDocument(seed, 20000 * seed)});
  }
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    cases.push_back({"excel-" + std::to_string(seed), workbookDocument(seed, 400 * static_cast<int>(seed))});
  }
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    cases.push_back({"powerpoint-" + std::to_string(seed), presentationDocument(seed)});
  }
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    cases.push_back({"rtf-" + std::to_string(seed), rtfDocument(seed, 4000 * seed * seed)});
  }
  return cases;
}

// The chain's output for a document, metadata first, at one chunk size.
std::string chainOutput(const std::string& bytes, size_t chunk) {
  filter_test::RecordingProvider provider;
  cf::FilterChain chain;
  filter_test::feed(chain, provider, bytes, filter_test::sniffMime(bytes.data(), bytes.size()), chunk);
  return provider.metadata + std::string(1, '\0') + provider.text;
}

TEST(LegacyOfficeChainText, EveryDocumentGivesTheTextItAlwaysGave) {
  const std::map<std::string, std::string> kept = keptDigests();
  ASSERT_FALSE(kept.empty()) << digestsPath();
  std::ostringstream made;
  size_t compared = 0;
  for (const DocumentCase& document : documents()) {
    const std::string output = chainOutput(document.bytes, 65536);
    const std::string digest = sha256(output);
    made << document.name << ' ' << digest << '\n';
    const auto found = kept.find(document.name);
    if (found == kept.end()) {
      ADD_FAILURE() << "no digest kept for " << document.name;
    } else {
      EXPECT_EQ(found->second, digest) << document.name << " (" << output.size() << " bytes of output)";
      ++compared;
    }
    // The text is not empty: the document was read, not refused.
    EXPECT_GT(output.size(), 1000u) << document.name;
  }
  EXPECT_EQ(compared, kept.size());
  if (HasFailure()) std::cout << "digests of this build:\n" << made.str();
}

TEST(LegacyOfficeChainText, ChunkSizeDoesNotChangeTheText) {
  for (const DocumentCase& document : documents()) {
    if (document.bytes.size() > 200000) continue;
    EXPECT_EQ(chainOutput(document.bytes, 7), chainOutput(document.bytes, 65536)) << document.name;
  }
}

}  // namespace
