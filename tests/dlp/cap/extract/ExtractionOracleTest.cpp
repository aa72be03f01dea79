#include <gtest/gtest.h>

#include <string>

#include "src/dlp/cap/extract/FilterChain.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"

// Whole streams through the filter chain, fed at odd chunk sizes and at the
// engine's read size, against what the system's own tools extract.

namespace {

using filter_test::readFile;
using filter_test::RecordingProvider;
using filter_test::shell;
using filter_test::writeFile;

const char MULTILINGUAL_LINE[] =
    "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen, IBAN DE89 3704 0044 0532 0130 00; "
    "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE5\x8D\x83\xE4\xBB\xA3\xE7\x94\xB0\xE5\x8C\xBA "
    "\xEC\x84\x9C\xEC\x9A\xB8\xED\x8A\xB9\xEB\xB3\x84\xEC\x8B\x9C \xF0\x9F\x98\x80 card 4111 1111 1111 1111 #";
const char ASCII_LINE[] = "Customer record: SSN 078-05-1120, phone +1 202 555 0143, account ";
const char LATIN1_LINE[] =
    "\xC3\x9C" "berweisung an J\xC3\xBCrgen M\xC3\xBC\xC3\x9F" "ig, Stra\xC3\x9F" "e 5, K\xC3\xB6ln. "
    "\xC3\x87" "a va tr\xC3\xA8s bien, gar\xC3\xA7on, d\xC3\xA9j\xC3\xA0 vu. Konto ";
const char JAPANESE_LINE[] =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88\xE3\x81\xA7"
    "\xE3\x81\x99\xE3\x80\x82\xE9\x9B\xBB\xE8\xA9\xB1\xE7\x95\xAA\xE5\x8F\xB7\xE3\x81\xAF 03-1234-5678 "
    "\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\xE4\xBD\x8F\xE6\x89\x80\xE3\x81\xAF\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83"
    "\xBD\xE6\xB8\xAF\xE5\x8C\xBA ";

// `line` with a running number, repeated until the text holds `bytes` bytes.
std::string numbered(const char* line, size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += line + std::to_string(i) + "\n";
  return text;
}

class ExtractionFixtures {
 public:
  ExtractionFixtures() {
    writeFile(dir() + "/utf8.txt", numbered(MULTILINGUAL_LINE, 300000));
    writeFile(dir() + "/ascii.txt", numbered(ASCII_LINE, 150000));
    writeFile(dir() + "/latin1-source.txt", numbered(LATIN1_LINE, 300000));
    writeFile(dir() + "/sjis-source.txt", numbered(JAPANESE_LINE, 450000));
    EXPECT_TRUE(shell(dir(),
                      "iconv -f UTF-8 -t UTF-16 utf8.txt > le-bom.txt && "
                      "{ printf '\\376\\377'; iconv -f UTF-8 -t UTF-16BE utf8.txt; } > be-bom.txt && "
                      "iconv -f UTF-8 -t UTF-16LE ascii.txt > le.txt && "
                      "iconv -f UTF-8 -t UTF-16BE ascii.txt > be.txt && "
                      "iconv -f UTF-8 -t LATIN1 latin1-source.txt > latin1.txt && "
                      "iconv -f UTF-8 -t SHIFT_JIS sjis-source.txt > sjis.txt && "
                      "gzip -k utf8.txt && gzip -k sjis.txt"));
  }
  std::string dir() const { return root_.dir(); }
  std::string file(const std::string& name) const { return readFile(dir() + "/" + name); }
  // The standard output of a fixed oracle command.
  std::string oracle(const std::string& command) const {
    EXPECT_TRUE(shell(dir(), command + " > oracle.out"));
    return file("oracle.out");
  }

 private:
  qvp_test::TempRoot root_;
};

struct OracleCase {
  const char* file;
  const char* mime;
  const char* oracle;
};

void expectExtractionMatches(const ExtractionFixtures& fixtures, const OracleCase& c) {
  const std::string bytes = fixtures.file(c.file);
  const std::string expected = fixtures.oracle(c.oracle);
  ASSERT_FALSE(expected.empty()) << c.oracle;
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    cf::FilterChain chain;
    RecordingProvider provider;
    EXPECT_EQ(filter_test::feed(chain, provider, bytes, c.mime, chunk), 0) << c.file << " at chunk " << chunk;
    EXPECT_EQ(provider.text.size(), expected.size()) << c.file << " at chunk " << chunk;
    EXPECT_TRUE(provider.text == expected) << c.file << " at chunk " << chunk;
  }
}

TEST(ExtractionOracle, TextEncodingsBecomeUtf8LikeIconv) {
  ExtractionFixtures fixtures;
  const OracleCase cases[] = {
      {"utf8.txt", "text/plain", "cat utf8.txt"},
      {"le-bom.txt", "text/plain", "iconv -f UTF-16 -t UTF-8 le-bom.txt"},
      // The big-endian mark is kept, as iconv keeps it for UTF-16BE.
      {"be-bom.txt", "text/plain", "iconv -f UTF-16BE -t UTF-8 be-bom.txt"},
      // Without a mark a type detector calls UTF-16 binary; its ASCII reads as strings.
      {"le.txt", "application/octet-stream", "iconv -f UTF-16LE -t UTF-8 le.txt"},
      {"be.txt", "application/octet-stream", "iconv -f UTF-16BE -t UTF-8 be.txt"},
      {"latin1.txt", "text/plain", "iconv -f LATIN1 -t UTF-8 latin1.txt"},
      {"sjis.txt", "text/plain", "iconv -f SHIFT_JIS -t UTF-8 sjis.txt"},
  };
  for (const auto& c : cases) expectExtractionMatches(fixtures, c);
}

TEST(ExtractionOracle, GzipStreamsDecompressLikeZcat) {
  ExtractionFixtures fixtures;
  const OracleCase cases[] = {
      {"utf8.txt.gz", "application/gzip", "zcat utf8.txt.gz"},
      {"sjis.txt.gz", "application/gzip", "zcat sjis.txt.gz | iconv -f SHIFT_JIS -t UTF-8"},
  };
  for (const auto& c : cases) expectExtractionMatches(fixtures, c);
}

TEST(ExtractionOracle, TarArchivesUnpackLikeTarExtract) {
  ExtractionFixtures fixtures;
  const std::string deep = "archive/" + std::string(90, 'n') + "/" + std::string(80, 'm');
  ASSERT_TRUE(shell(fixtures.dir(), "mkdir -p '" + deep + "' && cp utf8.txt '" + deep +
                                        "/a-member-whose-name-does-not-fit-the-header.txt' && "
                                        "cp ascii.txt archive/ascii.txt && "
                                        "tar --format=gnu -cf gnu.tar archive && tar --format=pax -cf pax.tar archive"));
  const OracleCase cases[] = {
      {"gnu.tar", "application/x-tar", "tar -xOf gnu.tar"},
      {"pax.tar", "application/x-tar", "tar -xOf pax.tar"},
  };
  for (const auto& c : cases) expectExtractionMatches(fixtures, c);
}

TEST(ExtractionOracle, NestedTarInGzipUnpacksEveryLevel) {
  ExtractionFixtures fixtures;
  const std::string deep = "inner/" + std::string(120, 'd');
  ASSERT_TRUE(shell(fixtures.dir(),
                    "mkdir -p '" + deep + "' && cp ascii.txt '" + deep + "/ascii-copy-with-long-name.txt' && "
                    "cp utf8.txt inner/utf8.txt && (cd inner && tar -cf ../inner.tar *) && "
                    "tar -cf outer.tar ascii.txt inner.tar utf8.txt && gzip -k outer.tar"));
  const OracleCase c = {"outer.tar.gz", "application/gzip",
                        "{ cat ascii.txt; tar -xOf inner.tar; cat utf8.txt; }"};
  expectExtractionMatches(fixtures, c);
}

TEST(ExtractionOracle, MembersArrivingInSmallPiecesAreStillReadByTheirContent) {
  // Past the first read, odd chunk sizes hand each member's start over a few bytes
  // at a time; the filter for it is still chosen from a full first chunk.
  ExtractionFixtures fixtures;
  ASSERT_TRUE(shell(fixtures.dir(),
                    "head -n 300 sjis-source.txt | iconv -f UTF-8 -t SHIFT_JIS > s.txt && "
                    "head -n 200 utf8.txt | iconv -f UTF-8 -t UTF-16 > u.txt && gzip -k s.txt && "
                    "mkdir inner && cp s.txt u.txt inner/ && (cd inner && tar -cf ../inner.tar s.txt u.txt) && "
                    "tar -cf mixed.tar utf8.txt s.txt u.txt s.txt.gz inner.tar"));
  const OracleCase c = {"mixed.tar", "application/x-tar",
                        "{ cat utf8.txt; iconv -f SHIFT_JIS -t UTF-8 s.txt; iconv -f UTF-16 -t UTF-8 u.txt; "
                        "zcat s.txt.gz | iconv -f SHIFT_JIS -t UTF-8; iconv -f SHIFT_JIS -t UTF-8 s.txt; "
                        "iconv -f UTF-16 -t UTF-8 u.txt; }"};
  expectExtractionMatches(fixtures, c);
}

TEST(ExtractionOracle, ZipArchivesUnpackLikeUnzip) {
  ExtractionFixtures fixtures;
  ASSERT_TRUE(shell(fixtures.dir(),
                    "zip -q -0 stored.zip utf8.txt ascii.txt && zip -q deflated.zip utf8.txt sjis.txt && "
                    "zip -q -0 mixed.zip ascii.txt && zip -q -P secret mixed.zip utf8.txt && "
                    "zip -q mixed.zip sjis.txt && zip -q - utf8.txt ascii.txt | cat > streamed.zip && "
                    "/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('bzip2.zip', 'w'); "
                    "z.write('ascii.txt', compress_type=zipfile.ZIP_BZIP2); "
                    "z.write('utf8.txt', compress_type=zipfile.ZIP_DEFLATED); z.close()\""));
  const OracleCase cases[] = {
      {"stored.zip", "application/zip", "unzip -p stored.zip"},
      {"deflated.zip", "application/zip",
       "{ unzip -p deflated.zip utf8.txt; unzip -p deflated.zip sjis.txt | iconv -f SHIFT_JIS -t UTF-8; }"},
      // The encrypted member between the two is passed over.
      {"mixed.zip", "application/zip",
       "{ unzip -p mixed.zip ascii.txt; unzip -p mixed.zip sjis.txt | iconv -f SHIFT_JIS -t UTF-8; }"},
      // Written to a pipe: each member's sizes follow its data in a data descriptor.
      {"streamed.zip", "application/zip", "unzip -p streamed.zip"},
      // A bzip2 member is passed over; the deflated one after it is read.
      {"bzip2.zip", "application/zip", "unzip -p bzip2.zip utf8.txt"},
  };
  for (const auto& c : cases) expectExtractionMatches(fixtures, c);
}

TEST(ExtractionOracle, ZipArchiveCommentIsMetadataWhenMetadataIsWanted) {
  ExtractionFixtures fixtures;
  ASSERT_TRUE(shell(fixtures.dir(), "zip -q commented.zip ascii.txt && "
                                    "echo 'Archive comment with card 4111 1111 1111 1111' | zip -q -z commented.zip"));
  const std::string bytes = fixtures.file("commented.zip");
  const std::string comment = fixtures.oracle(
      "/usr/bin/python3 -c \"import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile('commented.zip').comment)\"");
  const std::string text = fixtures.oracle("unzip -p commented.zip");
  ASSERT_FALSE(comment.empty());
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    cf::FilterChain chain;
    RecordingProvider provider;
    EXPECT_EQ(filter_test::feed(chain, provider, bytes, "application/zip", chunk), 0) << "at chunk " << chunk;
    EXPECT_TRUE(provider.text == text) << "at chunk " << chunk;
    EXPECT_EQ(provider.metadata, comment) << "at chunk " << chunk;

    // Without metadata the scan ends at the central directory, after every member.
    cf::FilterChain plainChain;
    RecordingProvider plain;
    plain.wanted.settings = cf::FilterSettings();
    EXPECT_EQ(filter_test::feed(plainChain, plain, bytes, "application/zip", chunk), -1) << "at chunk " << chunk;
    EXPECT_TRUE(plain.text == text) << "at chunk " << chunk;
    EXPECT_EQ(plain.metadata, "") << "at chunk " << chunk;
  }
}

}  // namespace
