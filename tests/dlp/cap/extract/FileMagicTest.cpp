#include "src/dlp/cap/extract/FileMagic.h"

#include <gtest/gtest.h>
#include <magic.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/util/ProgramLocation.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentSetting.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"
#include "support/OnePagePdf.h"

// The detector over the resources that the build places beside this program:
// Debian's magic database and the fingerprints made from the committed samples.

namespace {

using filter_test::readFile;
using filter_test::shell;
using filter_test::writeFile;

std::string resourcesFolder() { return qvp::getResourcesPath(true); }

std::string detectFile(const std::string& path) {
  std::string mime = "left over";
  cf::FileMagic::instance().file(path, mime, 0);
  return mime;
}

std::string detect(const cf::FileMagic& magic, const std::string& data, const char* path) {
  std::string mime = "left over";
  magic.buffer(data.data(), data.size(), mime, path);
  return mime;
}

std::string detect(const std::string& data, const char* path) {
  return detect(cf::FileMagic::instance(), data, path);
}

// What the `file` tool says of the same bytes with the same database and the
// same checks switched off. The bytes go through a pipe, as a detector sees a
// buffer, not a file system entry.
std::string fileToolType(const std::string& path) {
  const qvp_test::RunResult result = qvp_test::runToEnd(
      "/bin/sh",
      {"-c", "cat \"$2\" | file -b --mime-type --raw -e tar -e elf -e cdf -m \"$1\" -", "sh",
       resourcesFolder() + "magic.mgc", path},
      60000);
  // The tool exits with 1 and says "ERROR: ..." when libmagic has no answer.
  std::string type = result.output;
  while (!type.empty() && (type.back() == '\n' || type.back() == '\r')) type.pop_back();
  EXPECT_FALSE(type.empty()) << path << " exit code " << result.exitCode;
  return type;
}

std::string fileToolTypeOfText(const std::string& text) {
  qvp_test::TempRoot root;
  writeFile(root.dir() + "/text", text);
  return fileToolType(root.dir() + "/text");
}

// One PNG chunk: length, type, data, CRC over type and data.
std::string pngChunk(const std::string& type, const std::string& data) {
  auto bigEndian = [](uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
  };
  const std::string body = type + data;
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return bigEndian(static_cast<uint32_t>(data.size())) + body + bigEndian(crc);
}

// A whole 2x2 RGB image.
std::string pngImage() {
  const std::string header("\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02\x00\x00\x00", 13);
  const std::string rows(2 * (1 + 2 * 3), '\x7f');
  std::vector<Bytef> compressed(compressBound(rows.size()));
  uLongf size = compressed.size();
  compress(compressed.data(), &size, reinterpret_cast<const Bytef*>(rows.data()), rows.size());
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
         pngChunk("IDAT", std::string(reinterpret_cast<const char*>(compressed.data()), size)) + pngChunk("IEND", "");
}

// A JPEG's start of image and JFIF header, followed by a quantisation table.
std::string jpegStart() {
  std::string bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  bytes += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x10') + "\xFF\xD9";
  return bytes;
}

std::string pdfDocument() { return filter_test::onePagePdf("Quarterly report"); }

const char CONTENT_TYPES[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/%s\" ContentType=\"%s\"/></Types>";
const char PACKAGE_RELATIONS[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "officeDocument\" Target=\"%s\"/></Relationships>";

std::string format(const char* pattern, const std::string& a, const std::string& b = "") {
  char text[2048];
  std::snprintf(text, sizeof(text), pattern, a.c_str(), b.c_str());
  return text;
}

// Writes the parts of an Office Open XML package into `dir`/`name`.parts and zips
// them, the content types first as Office does, into `dir`/`name`.
void makeOfficePackage(const std::string& dir, const std::string& name, const std::string& mainPart,
                       const std::string& contentType, const std::string& mainXml) {
  const std::string parts = dir + "/" + name + ".parts";
  qvp_test::makeDirectories(parts + "/_rels");
  qvp_test::makeDirectories(parts + "/" + mainPart.substr(0, mainPart.rfind('/')));
  writeFile(parts + "/[Content_Types].xml", format(CONTENT_TYPES, mainPart, contentType));
  writeFile(parts + "/_rels/.rels", format(PACKAGE_RELATIONS, mainPart));
  writeFile(parts + "/" + mainPart, mainXml);
  ASSERT_TRUE(shell(parts, "zip -q -X ../" + name + " '[Content_Types].xml' _rels/.rels " + mainPart));
}

const char ENGLISH[] =
    "The committee met on Tuesday to review the budget for the coming year and agreed to postpone the "
    "decision on the new building until the spring.\n";
const char GERMAN[] =
    "Die Sitzung des Ausschusses fand am Dienstag statt. Die Mitglieder besprachen den Haushalt f\xC3\xBCr das "
    "kommende Jahr und vertagten die Entscheidung \xC3\xBC" "ber das neue Geb\xC3\xA4ude.\n";
const char RUSSIAN[] =
    "\xD0\x9A\xD0\xBE\xD0\xBC\xD0\xB8\xD1\x82\xD0\xB5\xD1\x82 \xD1\x81\xD0\xBE\xD0\xB1\xD1\x80\xD0\xB0\xD0\xBB\xD1"
    "\x81\xD1\x8F \xD0\xB2\xD0\xBE \xD0\xB2\xD1\x82\xD0\xBE\xD1\x80\xD0\xBD\xD0\xB8\xD0\xBA, \xD1\x87\xD1\x82\xD0"
    "\xBE\xD0\xB1\xD1\x8B \xD0\xBE\xD0\xB1\xD1\x81\xD1\x83\xD0\xB4\xD0\xB8\xD1\x82\xD1\x8C \xD0\xB1\xD1\x8E\xD0"
    "\xB4\xD0\xB6\xD0\xB5\xD1\x82 \xD0\xBD\xD0\xB0 \xD1\x81\xD0\xBB\xD0\xB5\xD0\xB4\xD1\x83\xD1\x8E\xD1\x89\xD0"
    "\xB8\xD0\xB9 \xD0\xB3\xD0\xBE\xD0\xB4.\n";
const char JAPANESE[] =
    "\xE5\xA7\x94\xE5\x93\xA1\xE4\xBC\x9A\xE3\x81\xAF\xE7\x81\xAB\xE6\x9B\x9C\xE6\x97\xA5\xE3\x81\xAB\xE9\x96\x8B"
    "\xE3\x81\x8B\xE3\x82\x8C\xE3\x80\x81\xE6\x9D\xA5\xE5\xB9\xB4\xE5\xBA\xA6\xE3\x81\xAE\xE4\xBA\x88\xE7\xAE\x97"
    "\xE3\x82\x92\xE6\xA4\x9C\xE8\xA8\x8E\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82\xE6\x96\xB0"
    "\xE3\x81\x97\xE3\x81\x84\xE5\xBB\xBA\xE7\x89\xA9\xE3\x81\xAB\xE3\x81\xA4\xE3\x81\x84\xE3\x81\xA6\xE3\x81\xAE"
    "\xE6\xB1\xBA\xE5\xAE\x9A\xE3\x81\xAF\xE6\x98\xA5\xE3\x81\xBE\xE3\x81\xA7\xE5\xBB\xB6\xE6\x9C\x9F\xE3\x81\x95"
    "\xE3\x82\x8C\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82\n";

// Real files of common types, made here, under a private root.
class DetectedFiles {
 public:
  DetectedFiles() {
    writeFile(path("report.pdf"), pdfDocument());
    writeFile(path("picture.png"), pngImage());
    writeFile(path("photo.jpg"), jpegStart());
    writeFile(path("english.txt"), ENGLISH);
    writeFile(path("german.txt"), GERMAN);
    writeFile(path("russian.txt"), RUSSIAN);
    writeFile(path("japanese.txt"), JAPANESE);
    writeFile(path("empty.txt"), "");
    // Content decides, whatever the name says.
    writeFile(path("picture-named.txt"), pngImage());
    writeFile(path("report-named.docx"), pdfDocument());
    EXPECT_TRUE(shell(dir(),
                      "cp english.txt notes.txt && gzip -k -9 notes.txt && "
                      "zip -q -X archive.zip english.txt german.txt && "
                      "iconv -f UTF-8 -t UTF-16 german.txt > german-utf16.txt"));
    makeOfficePackage(dir(), "letter.docx", "word/document.xml",
                      "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"http://schemas."
                      "openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>Hello</w:t></w:r>"
                      "</w:p></w:body></w:document>");
    makeOfficePackage(dir(), "figures.xlsx", "xl/workbook.xml",
                      "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"http://schemas."
                      "openxmlformats.org/spreadsheetml/2006/main\"><sheets/></workbook>");
  }
  std::string dir() const { return root_.dir(); }
  std::string path(const std::string& name) const { return root_.dir() + "/" + name; }

 private:
  qvp_test::TempRoot root_;
};

struct FileCase {
  const char* name;
  const char* type;
};

TEST(FileMagic, DetectsFilesByContentLikeTheFileTool) {
  DetectedFiles files;
  const FileCase cases[] = {
      {"report.pdf", "application/pdf"},
      {"archive.zip", "application/zip"},
      {"letter.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"figures.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"notes.txt.gz", "application/gzip"},
      {"picture.png", "image/png"},
      {"photo.jpg", "image/jpeg"},
      {"english.txt", "text/plain"},
      {"german.txt", "text/plain"},
      {"russian.txt", "text/plain"},
      {"japanese.txt", "text/plain"},
      {"german-utf16.txt", "text/plain"},
      {"empty.txt", "application/x-empty"},
      {"picture-named.txt", "image/png"},
      {"report-named.docx", "application/pdf"},
  };
  for (const auto& c : cases) {
    const std::string path = files.path(c.name);
    const std::string detected = detectFile(path);
    EXPECT_EQ(detected, c.type) << c.name;
    EXPECT_EQ(detected, fileToolType(path)) << c.name;
  }
}

TEST(FileMagic, DataThatLibmagicFailsOnHasNoType) {
  const std::string data("\0\0\xfe\xff\xff\xff\0\0\0\0\x02" "Et", 13);
  ASSERT_EQ(fileToolTypeOfText(data).rfind("ERROR", 0), 0u);
  EXPECT_EQ(detect(data, "/data/notes.txt"), "");
}

TEST(FileMagic, ReadsOnlyTheFirst64KiBOfAFile) {
  qvp_test::TempRoot root;
  // Text up to the limit, binary after it: only the text is seen.
  std::string bytes(cf::FileMagic::FILE_PREFIX_LENGTH, 'a');
  for (size_t i = 80; i < bytes.size(); i += 81) bytes[i] = '\n';
  bytes += std::string(4096, '\0');
  writeFile(root.dir() + "/long", bytes);
  EXPECT_EQ(detectFile(root.dir() + "/long"), "text/plain");
}

// English prose in lines, about `size` bytes.
std::string proseLines(size_t size) {
  std::string text;
  while (text.size() < size) text += ENGLISH;
  return text;
}

struct BeyondPrefixCase {
  const char* name;
  std::string data;
  const char* type;
  // Whether the whole data's type as libmagic gave it before is the same.
  bool sameAsBefore;
};

// libmagic reads the first 16 KiB; what lies beyond still decides whether text
// stays text and whether it is JSON as a whole, and binary data is looked at
// whole. The one answer that changes is a text type from a test that matched
// deep inside a text: a text's type comes from its start.
TEST(FileMagic, TypesThatCameFromBeyondTheFirst16KiB) {
  std::string disc(40 * 1024, '\0');
  disc.replace(32768, 6, std::string("\x01" "CD001", 6));
  std::string json = "[";
  while (json.size() < 90 * 1024) json += "{\"name\": \"customer\", \"card\": \"4111111111111111\"},\n";
  json += "{}]\n";
  qvp_test::TempRoot root;
  // Bytes that do not compress, so that the gzip stream is longer than 16 KiB.
  std::string noise(24 * 1024, '\0');
  uint32_t seed = 12345;
  for (char& byte : noise) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 24);
  }
  writeFile(root.dir() + "/noise", noise);
  ASSERT_TRUE(shell(root.dir(), "gzip -9 -c noise > noise.gz"));
  const BeyondPrefixCase cases[] = {
      {"text that turns binary at 20 KiB", proseLines(20 * 1024) + std::string(3, '\0') + proseLines(4096),
       "application/octet-stream", true},
      {"JSON of 90 KiB", json, "application/json", true},
      {"a disc image, its volume descriptor at 32 KiB", disc, "application/x-iso9660-image", true},
      {"gzip (the compressed-file check is off)", readFile(root.dir() + "/noise.gz"), "application/gzip", true},
      {"prose whose JavaScript sample begins past 16 KiB", proseLines(20 * 1024) + "```js\n'use strict';\n```\n",
       "text/plain", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.data.size(), cf::FileMagic::TYPED_PREFIX_LENGTH);
    ASSERT_LE(c.data.size(), 256u * 1024);
    const std::string before = fileToolTypeOfText(c.data);
    if (c.sameAsBefore) {
      EXPECT_EQ(before, c.type);
    } else {
      EXPECT_EQ(before, "application/javascript");
    }
    EXPECT_EQ(detect(c.data, nullptr), c.type);
  }
}

TEST(FileMagic, MissingFileIsDetectedAsEmptyDataAndLogged) {
  qvp_test::TempRoot root;
  root.enableLog();
  const std::string missing = root.dir() + "/no-such-file.pdf";
  EXPECT_EQ(detectFile(missing), "application/x-empty");
  EXPECT_NE(root.logText().find("failed to open file: '" + missing + "', errno: 2"), std::string::npos)
      << root.logText();
}

struct TextCase {
  const char* text;
  const char* type;
  const char* message;
};

TEST(FileMagic, ClassifierNamesTheTextTypeOfSourceCode) {
  // No extension in the path: the type comes from the text alone.
  const TextCase cases[] = {
      {"#include <string.h>\n"
       "static size_t count_spaces(const char *text)\n{\n    size_t count = 0;\n"
       "    while (*text != '\\0') {\n        if (*text == ' ')\n            count++;\n"
       "        text++;\n    }\n    return count;\n}\n",
       "text/x-c", "C"},
      {"#include <vector>\n#include <string>\n"
       "int main() { std::vector<std::string> names; names.push_back(\"a\"); return names.size(); }\n",
       "text/x-c++", "C++ that libmagic calls C"},
      {"def parse(lines):\n    result = {}\n    for line in lines:\n"
       "        key, _, value = line.partition(\"=\")\n        result[key.strip()] = value.strip()\n"
       "    return result\n",
       "text/x-python", "Python"},
      {"#!/bin/sh\nfor file in \"$@\"; do\n    if [ -f \"$file\" ]; then\n        echo \"found $file\"\n"
       "    fi\ndone\n",
       "text/x-shellscript", "shell"},
      {"public class Greeter {\n    private final String name;\n"
       "    public Greeter(String name) { this.name = name; }\n"
       "    public String greet() { return \"Hello, \" + name; }\n}\n",
       "text/x-java", "Java"},
      {"<html><head><title>Status</title></head><body><div class=\"box\"><p>All systems are running.</p>"
       "<a href=\"/status\">Details</a></div></body></html>\n",
       "text/html", "HTML"},
      {"SELECT name, price FROM products WHERE price > 10 ORDER BY price DESC;\n"
       "INSERT INTO products (name, price) VALUES ('pen', 2);\n",
       "text/x-sql", "SQL"},
      {ENGLISH, "text/plain", "English prose"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect(c.text, "/data/item"), c.type) << c.message;
}

TEST(FileMagic, ClassifierSeesOnlyTheGivenBytes) {
  // Text with runs of bytes that are not UTF-8, over which the classifier reads
  // on, followed in memory by other text that must not count.
  const std::string text = "%PF$-1.4\n1 0 obj\n<< /!" + std::string(68, '\xff') +
                           "ype/Catflog >>R main(void) { ot 1 0 R\xff\xff\xff >>\n%%E\n";
  std::string memory = text;
  for (int i = 0; i < 60; ++i) memory += "SELECT * FROM t WHERE x = 1;";
  std::string alone;
  std::string followed;
  cf::FileMagic::instance().buffer(text.data(), text.size(), alone, "/data/item");
  cf::FileMagic::instance().buffer(memory.data(), text.size(), followed, "/data/item");
  EXPECT_EQ(followed, alone);
}

TEST(FileMagic, LibmagicTextTypeStaysWhenTheClassifierAllowsIt) {
  const TextCase cases[] = {
      {"#include <stdio.h>\nstruct point { int x; int y; };\n"
       "static int length(const struct point *p) { return p->x * p->x + p->y * p->y; }\n",
       "text/x-c", "libmagic's C is the classifier's second candidate"},
      {"#include <stdio.h>\nDear colleagues, thank you all for attending the planning meeting last week. "
       "As promised, here is a short summary of what we agreed.\n",
       "text/x-c", "the classifier's best is plain text"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(fileToolTypeOfText(c.text), "text/x-c") << c.message;
    EXPECT_EQ(detect(c.text, "/data/item"), c.type) << c.message;
  }
}

TEST(FileMagic, ShortTextIsLeftToTheExtensionAndLongerTextToTheClassifier) {
  const std::string prose = std::string(ENGLISH).substr(0, cf::FileMagic::MIN_CLASSIFIED_LENGTH - 1);
  const std::string cSource = "int add(int a, int b) { return a + b; }\nint neg(int a) { return -a; }";
  ASSERT_EQ(cSource.size(), 69u);
  ASSERT_EQ(fileToolTypeOfText(cSource), "text/plain");
  ASSERT_EQ(fileToolTypeOfText(prose), "text/plain");
  ASSERT_EQ(fileToolTypeOfText(prose + "n"), "text/plain");
  EXPECT_EQ(detect(cSource, "/src/x.c"), "text/x-c");
  EXPECT_EQ(detect(prose, "/src/notes.py"), "text/x-python");
  // From 70 bytes on, the classifier's plain text ends the detection.
  EXPECT_EQ(detect(prose + "n", "/src/notes.py"), "text/plain");
}

// Without classification a text keeps libmagic's answer, as it does when the
// classifier finds it plain; below 70 bytes the extension still decides.
TEST(FileMagic, UnclassifiedTextKeepsLibmagicsAnswer) {
  const std::string cPlusPlus =
      "#include <vector>\n#include <string>\n"
      "int main() { std::vector<std::string> names; names.push_back(\"a\"); return names.size(); }\n";
  const std::string shortSource = "int add(int a, int b) { return a + b; }\nint neg(int a) { return -a; }";
  const std::string prose = std::string(ENGLISH);
  const struct {
    const std::string* data;
    const char* path;
    const char* classified;
    const char* unclassified;
  } cases[] = {
      {&cPlusPlus, "/src/item", "text/x-c++", "text/x-c"},
      {&prose, "/src/notes.py", "text/plain", "text/plain"},
      {&shortSource, "/src/x.c", "text/x-c", "text/x-c"},
  };
  for (const auto& c : cases) {
    std::string classified;
    std::string unclassified;
    cf::FileMagic::instance().buffer(c.data->data(), c.data->size(), classified, c.path, cf::TextCategories::CLASSIFY);
    cf::FileMagic::instance().buffer(c.data->data(), c.data->size(), unclassified, c.path, cf::TextCategories::SKIP);
    EXPECT_EQ(classified, c.classified) << c.path;
    EXPECT_EQ(unclassified, c.unclassified) << c.path;
  }
}

// The classifier reads the first 4 KiB: Python source followed by a long stretch
// of prose is still Python.
TEST(FileMagic, ClassifierReadsTheFirst4KiB) {
  std::string source;
  for (int i = 0; source.size() < cf::FileMagic::CLASSIFIED_PREFIX_LENGTH; ++i) {
    source += "def parse_" + std::to_string(i) + "(lines):\n    result = {}\n    for line in lines:\n"
              "        key, _, value = line.partition(\"=\")\n        result[key.strip()] = value.strip()\n"
              "    return result\n\n";
  }
  const std::string data = source + proseLines(200 * 1024);
  EXPECT_EQ(detect(data, "/data/item"), "text/x-python");
}

struct ExtensionCase {
  std::string data;
  const char* path;
  const char* type;
};

TEST(FileMagic, ExtensionDecidesGenericAnswers) {
  const std::string text = "short text\n";
  const std::string binary("\x01\x02\x00\x03\x04\x05\x00\x06binary", 14);
  const std::string word("\xdb\xa5\x2d\x00\x00\x00\x09\x04", 8);
  const std::string pdf = pdfDocument();
  ASSERT_EQ(fileToolTypeOfText(text), "text/plain");
  ASSERT_EQ(fileToolTypeOfText(binary), "application/octet-stream");
  ASSERT_EQ(fileToolTypeOfText(word), "application/msword");
  const ExtensionCase cases[] = {
      {pdf, "/docs/report.ai", "application/ai-indesign"},
      {pdf, "/docs/REPORT.AI", "application/ai-indesign"},
      {pdf, "/docs/report.pdf", "application/pdf"},
      {binary, "/data/results.dta", "application/x-dta"},
      {binary, "/cad/part.SLDPRT", "application/solidworks-file"},
      {binary, "/cad/drawing.slddrw", "application/solidworks-file"},
      {binary, "/cad/assembly.sldasm", "application/solidworks-file"},
      {binary, "/data/data.xml", "application/xml"},
      {binary, "/data/flow.fdl", "application/fdl-file"},
      {binary, "/data/records.backup", "text/x-sql-backup"},
      {binary, "/data/code.c", "application/octet-stream"},
      {text, "/cad/drawing.dxf", "application/x-dxf"},
      {text, "/src/script.PS1", "text/x-powershell"},
      {text, "/src/stats.R", "text/x-R"},
      {text, "/src/model.m", "text/x-matlab"},
      {text, "/src/page.html", "text/html"},
      {text, "/src/run.cmd", "text/x-msdos-batch"},
      {text, "/src/unknown.ext", "text/plain"},
      {text, "/src/README", "text/plain"},
      {text, nullptr, "text/plain"},
      {word, "/docs/paper.hwp", "application/x-hwp"},
      {word, "/mail/message.msg", "application/winframe"},
      {word, "/cad/part.psm", "application/solid-edge"},
      {word, "/cad/part.par", "application/solid-edge"},
      {word, "/cad/part.cfg", "application/solid-edge"},
      {word, "/cad/part.asm", "application/solid-edge"},
      {word, "/docs/letter.doc", "application/msword"},
      // Only the four generic answers are adjusted.
      {pngImage(), "/img/picture.c", "image/png"},
      {jpegStart(), "/img/photo.xml", "image/jpeg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect(c.data, c.path), c.type) << (c.path != nullptr ? c.path : "no path");
  }
}

TEST(FileMagic, DetectionsFromManyThreadsGetTheirOwnAnswers) {
  const std::string cSource =
      "#include <string.h>\nstatic size_t length_of(const char *text)\n{\n    return strlen(text);\n}\n";
  const std::string pdf = pdfDocument();
  const std::string python = "def parse(lines):\n    return {line.strip(): len(line) for line in lines}\n\n";
  struct Job {
    const std::string* data;
    const char* path;
    std::string expected;
  };
  std::vector<Job> jobs = {{&cSource, "/a/item", ""}, {&pdf, "/a/report.ai", ""}, {&python, "/a/item", ""}};
  for (auto& job : jobs) job.expected = detect(*job.data, job.path);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < 200; ++i) {
        const Job& job = jobs[(i + t) % jobs.size()];
        if (detect(*job.data, job.path) != job.expected) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// The program's own detector ends at exit, after the main thread's handles have
// gone with the thread's other objects; a detector of a thread's own that was
// made before its first detection ends after them the same way.
TEST(FileMagic, DetectorEndingAfterItsThreadsHandlesLeavesThemBe) {
  std::string mime;
  std::thread([&mime] {
    thread_local cf::FileMagic detector(resourcesFolder());
    mime = detect(detector, "%PDF-1.4\n", nullptr);
  }).join();
  EXPECT_EQ(mime, "application/pdf");
}

TEST(FileMagic, FingerprintsOfTheBuildNameMimeTypes) {
  std::istringstream list(readFile(resourcesFolder() + "LM/fpdb.conf"));
  std::set<std::string> types;
  std::string fingerprint;
  std::string type;
  while (list >> fingerprint >> type) {
    types.insert(type);
    EXPECT_FALSE(readFile(resourcesFolder() + "LM/" + fingerprint).empty()) << fingerprint;
  }
  const std::set<std::string> expected = {"text/html",     "text/javascript", "text/plain",
                                          "text/x-c",      "text/x-c++",      "text/x-java",
                                          "text/x-python", "text/x-shellscript", "text/x-sql"};
  EXPECT_EQ(types, expected);
}

// A resources folder of the test's own, with what `build` puts in it.
std::string makeResources(const qvp_test::TempRoot& root, const std::string& build) {
  const std::string folder = root.dir() + "/resources/";
  qvp_test::makeDirectories(folder);
  EXPECT_TRUE(shell(folder, build));
  return folder;
}

// Whether libmagic finds a database of the system's own (the MAGIC variable's, or
// its built-in path).
bool systemDatabaseLoads() {
  magic_t probe = magic_open(MAGIC_MIME_TYPE);
  if (probe == nullptr) return false;
  const bool loaded = magic_load(probe, nullptr) == 0;
  magic_close(probe);
  return loaded;
}

TEST(FileMagic, WithoutOurDatabaseTheSystemDatabaseDecides) {
  const struct {
    const char* name;
    const char* magicVariable;  // null: unset
    const char* logTail;
    const char* pdfType;
  } cases[] = {
      {"the system database", nullptr, "; using the system database", "application/pdf"},
      {"no database at all", "/nonexistent/magic.mgc", "; no file types", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvp_test::EnvironmentSetting magicVariable("MAGIC", c.magicVariable);
    if (c.magicVariable == nullptr && !systemDatabaseLoads()) {
      std::cout << "skipped: this system has no magic database of its own\n";
      continue;
    }
    qvp_test::TempRoot root;
    root.enableLog();
    const std::string folder = makeResources(root, "true");
    cf::FileMagic magic(folder);
    const std::string line = "Failed to load file: " + folder + "magic.mgc, magic_error: ";
    const std::string log = root.logText();
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    const size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    const std::string logLine = log.substr(start, log.find('\n', at) - start);
    EXPECT_NE(logLine.find(c.logTail), std::string::npos) << logLine;
    EXPECT_NE(logLine.find(" ERROR "), std::string::npos) << logLine;
    EXPECT_EQ(detect(magic, pdfDocument(), "/docs/report.pdf"), c.pdfType);
    std::string mime = "left over";
    magic.file(folder + "missing", mime, 0);
    EXPECT_EQ(mime, c.magicVariable == nullptr ? "application/x-empty" : "");
  }
}

TEST(FileMagic, WithoutFingerprintsLibmagicAndTheExtensionsDecide) {
  qvp_test::TempRoot root;
  root.enableLog();
  const std::string cPlusPlus =
      "#include <vector>\n#include <string>\n"
      "int main() { std::vector<std::string> names; names.push_back(\"a\"); return names.size(); }\n";
  // Without the list, the line names the file that is missing.
  const struct {
    const char* build;
    const char* logLine;
    const char* secondLine;
  } cases[] = {
      {"ln -s \"$OLDPWD/magic.mgc\" magic.mgc", "chdir error: 2, dir: '%sLM'",
       "The text classifier's fingerprint list %sLM/fpdb.conf cannot be read (errno: 2): texts are typed without it"},
      {"ln -s \"$OLDPWD/magic.mgc\" magic.mgc && mkdir LM && echo 'missing.lm text/x-c' > LM/fpdb.conf",
       "failed to load fpdb.conf in directory: '%sLM'", "failed to load fpdb.conf in directory: '%sLM'"},
  };
  for (const auto& c : cases) {
    const std::string folder = root.dir() + "/resources/";
    qvp_test::removeTree(folder);
    qvp_test::makeDirectories(folder);
    ASSERT_TRUE(shell(folder, std::string("OLDPWD='") + resourcesFolder() + "' && " + c.build));
    // A failed move leaves the classifier looking in the current folder; make
    // sure no fingerprint list is there.
    ASSERT_EQ(chdir(root.dir().c_str()), 0);
    cf::FileMagic magic(folder);
    char line[1024];
    std::snprintf(line, sizeof(line), c.logLine, folder.c_str());
    EXPECT_NE(root.logText().find(line), std::string::npos) << root.logText();
    std::snprintf(line, sizeof(line), c.secondLine, folder.c_str());
    EXPECT_NE(root.logText().find(line), std::string::npos) << root.logText();
    EXPECT_NE(root.logText().find("FileMagic initialized from: " + folder + "magic.mgc"), std::string::npos);
    EXPECT_EQ(detect(magic, cPlusPlus, "/src/item"), "text/x-c") << c.build;
    EXPECT_EQ(detect(magic, std::string(ENGLISH), "/src/notes.py"), "text/x-python") << c.build;
    EXPECT_EQ(detect(magic, pdfDocument(), "/docs/report.ai"), "application/ai-indesign") << c.build;
  }
}

// --- Texts typed with the tests the rules read ----------------------------------

std::string detectAs(const cf::FileMagic& magic, const std::string& data, cf::TextCategories categories,
                     const char* path = "/Users/a/item") {
  std::string mime = "left over";
  magic.buffer(data.data(), data.size(), mime, path, categories);
  return mime;
}

struct ReadTypesCase {
  const char* what;
  std::string content;
  const char* whole;  // with the whole database
  const char* reduced;  // with READ_TYPES_ONLY
  const char* screened = nullptr;  // with PLAIN_UNLESS_MARKED; null: as with READ_TYPES_ONLY
};

// While no rule names their types, libmagic's text search tests of types that
// neither the chain nor the detector reads are left out: source code whose type
// only such a test gives is plain text; every type the engine reads (markup,
// PDF, mail, RTF, JSON), and what other checks and tests give (CSV, a
// script's first line), stays. A left-out test's type is one to ask about. The
// tests of C and Python source stay: a match of theirs may describe the text
// without typing it, which ends libmagic's walk with plain text. Source code
// without a mark of another type is plain text where the database is skipped.
TEST(FileMagic, SourceCodeIsPlainTextUnlessARuleReadsItsType) {
  const ReadTypesCase cases[] = {
      {"C", "#include <stdio.h>\n#include <stdlib.h>\n\nstatic int counter = 0;\n\nint main(int argc, char **argv) {\n"
            "    printf(\"hello %d\\n\", argc);\n    return EXIT_SUCCESS;\n}\n", "text/x-c", "text/x-c", "text/plain"},
      {"C++", "#include <vector>\n#include <string>\nnamespace demo {\nclass Greeter {\n public:\n"
              "  std::string greet(const std::string& name) const { return \"hello \" + name; }\n};\n}\n",
       "text/x-c++", "text/x-c", "text/plain"},
      {"Python", "import os\nimport sys\n\n\ndef main():\n    for name in os.listdir(\".\"):\n        print(name)\n"
                 "    return 0\n\n\nif __name__ == \"__main__\":\n    sys.exit(main())\n",
       "text/x-script.python", "text/x-script.python", "text/plain"},
      {"JavaScript", "const fs = require('fs');\nmodule.exports = function read(path) {\n"
                     "  return fs.readFileSync(path, 'utf8');\n};\n", "application/javascript", "text/plain"},
      {"makefile", "CC = gcc\nCFLAGS = -O2 -Wall\n\nall: program\n\nprogram: main.o util.o\n"
                   "\t$(CC) $(CFLAGS) -o $@ $^\n\nclean:\n\trm -f *.o program\n", "text/x-makefile", "text/plain"},
      {"Ruby", "require 'json'\n\nclass Greeter\n  def initialize(name)\n    @name = name\n  end\n\n"
               "  def greet\n    puts \"Hello #{@name}\"\n  end\nend\n", "text/x-ruby", "text/plain"},
      {"TeX", "\\documentclass{article}\n\\usepackage{amsmath}\n\\begin{document}\n\\section{Introduction}\n"
              "This is a short report on the quarterly figures.\n\\end{document}\n", "text/x-tex", "text/plain"},
      {"manual page", ".TH LS 1 \"March 2023\" \"GNU coreutils\" \"User Commands\"\n.SH NAME\n"
                      "ls \\- list directory contents\n.SH SYNOPSIS\n.B ls\n", "text/troff", "text/plain"},
      {"patch", "diff --git a/main.c b/main.c\nindex 3b18e51..a9c2f4e 100644\n--- a/main.c\n+++ b/main.c\n"
                "@@ -1,3 +1,3 @@\n-int x = 1;\n+int x = 2;\n", "text/x-diff", "text/plain"},
      {"shell script", "#!/bin/sh\nset -e\nfor f in \"$@\"; do\n  echo \"$f\"\ndone\n", "text/x-shellscript",
       "text/x-shellscript"},
      {"HTML after a comment", "\n  <!-- page made by hand -->\n<html>\n<head><title>Report</title></head>\n"
                               "<body><p>Quarterly report</p></body>\n</html>\n", "text/html", "text/html"},
      {"XML", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog><book id=\"1\"><title>Report</title></book>"
              "</catalog>\n", "text/xml", "text/xml"},
      {"SVG", "<?xml version=\"1.0\" standalone=\"no\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
              "height=\"10\"><rect width=\"10\" height=\"10\"/></svg>\n", "image/svg+xml", "image/svg+xml"},
      {"PDF after a line of text", "junk before the document\n%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n",
       "application/pdf", "application/pdf"},
      {"mail", "From: Ann <ann@example.com>\nTo: Bob <bob@example.com>\nSubject: minutes\n"
               "Date: Mon, 1 Jan 2024 10:00:00 +0000\n\nHello Bob.\n", "message/rfc822", "message/rfc822"},
      {"RTF", "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}} Hello}\n", "text/rtf", "text/rtf"},
      {"CSV", "name,card,city\nAnn,4111111111111111,Paris\nBob,5555555555554444,Lyon\nEve,378282246310005,Nice\n",
       "text/csv", "text/csv"},
      {"JSON", "{\"name\": \"Ann\", \"cards\": [\"4111111111111111\"], \"city\": \"Paris\"}\n",
       "application/json", "application/json"},
  };
  const cf::FileMagic& magic = cf::FileMagic::instance();
  const std::vector<std::string>& unread = magic.unreadTextSearchTypes();
  for (const ReadTypesCase& c : cases) {
    EXPECT_EQ(detectAs(magic, c.content, cf::TextCategories::SKIP), c.whole) << c.what;
    EXPECT_EQ(detectAs(magic, c.content, cf::TextCategories::READ_TYPES_ONLY), c.reduced) << c.what;
    EXPECT_EQ(detectAs(magic, c.content, cf::TextCategories::PLAIN_UNLESS_MARKED),
              c.screened != nullptr ? c.screened : c.reduced)
        << c.what;
    const bool listed = std::find(unread.begin(), unread.end(), c.whole) != unread.end();
    if (std::string(c.whole) != c.reduced) EXPECT_TRUE(listed) << c.what << ": a type that changes is one to ask about";
  }
  for (const char* read : {"text/plain", "text/html", "text/xml", "application/xml", "application/pdf"}) {
    EXPECT_EQ(std::find(unread.begin(), unread.end(), read), unread.end()) << read;
  }
}

// `ascii` as UTF-16 text with its byte-order mark.
std::string utf16LittleEndian(const std::string& ascii) {
  std::string text = "\xFF\xFE";
  for (char c : ascii) text += std::string{c, '\0'};
  return text;
}

// A database of the test's own, compiled by the file tool: which tests are left
// out, and which types they could give, is read out of the database itself.
TEST(FileMagic, TheReducedDatabaseIsReadOutOfTheDatabase) {
  qvp_test::TempRoot root;
  root.enableLog();
  const std::string folder = makeResources(root, "cat > magic <<'MAGIC'\n"
                                                 "0\tsearch/1024\tFOOBAR\tFoo source\n"
                                                 "!:mime\ttext/x-foo\n"
                                                 "0\tsearch/1024\t\\<barml\tBar markup\n"
                                                 "!:mime\ttext/html\n"
                                                 "0\tsearch/100/cW\t\\<foo\\ bar\tFoo markup\n"
                                                 "!:mime\ttext/html\n"
                                                 "0\tregex\tquux[0-9]+\tQuux source\n"
                                                 "!:mime\ttext/x-quux\n"
                                                 "0\tsearch/1024\tZEDUSE\n"
                                                 ">0\tuse\tzedtype\n"
                                                 "0\tname\tzedtype\n"
                                                 ">0\tsearch/1024\tZED\tZed source\n"
                                                 "!:mime\tapplication/x-zed\n"
                                                 "0\tsearch/1024\tUNTYPED-MARKER-OF-SOME-LENGTH\tUntyped\n"
                                                 "0\tsearch/1024\tHALF-TYPED-MARKER-OF-SOME-LENGTH\n"
                                                 ">0\tsearch/1024\tDEEPER\tHalf typed\n"
                                                 ">>0\tsearch/1024\tDEEPEST\tDeep\n"
                                                 "!:mime\ttext/x-half\n"
                                                 "0\tstring\tPLAINSTRING\tString test\n"
                                                 "!:mime\ttext/x-string-test\n"
                                                 "0\tbelong\t0xCAFED00D\tBinary thing\n"
                                                 "!:mime\tapplication/x-binary-test\n"
                                                 "0\tstring\t\\x01TAG\tTagged thing\n"
                                                 "!:mime\tapplication/x-tagged\n"
                                                 "20000\tstring\t\\x01FAR\tFar tagged thing\n"
                                                 "!:mime\tapplication/x-far-tagged\n"
                                                 "MAGIC\n"
                                                 "file -C -m magic");
  cf::FileMagic magic(folder);
  EXPECT_EQ(magic.unreadTextSearchTypes(), (std::vector<std::string>{"application/x-zed", "text/x-foo", "text/x-quux"}));
  EXPECT_NE(root.logText().find("Texts are typed without 3 of libmagic's 11 tests while no rule names a type they "
                                "give (application/x-zed, text/x-foo, text/x-quux); 4 more are tried only on texts "
                                "where they may match, 3 binary tests never on UTF-8 text"),
            std::string::npos)
      << root.logText();
  const ReadTypesCase cases[] = {
      {"search test of an unread type", "FOOBAR and more text\n", "text/x-foo", "text/plain"},
      {"search test of a type the chain reads", "<barml> and more text\n", "text/html", "text/html"},
      {"the same, letters of any case, blanks of any length", "text <FOO \t bar> more\n", "text/html", "text/html"},
      {"the same, at the last place it looks", std::string(99, 'x') + "<foo bar> more\n", "text/html",
       "text/html"},
      {"the same, one place further", std::string(100, 'x') + "<foo bar> more\n", "text/plain",
       "text/plain"},
      {"the same, at the last place it looks after a byte-order mark",
       "\xEF\xBB\xBF" + std::string(99, 'x') + "<foo bar> more\n", "text/html", "text/html"},
      {"the same, in text that is not UTF-8", "t\xE9xt <foo bar> more\n", "text/html", "text/html"},
      {"the same, in UTF-16 text", utf16LittleEndian("text <foo bar> more\n"), "text/html", "text/html"},
      {"expression test", "quux42 and more text\n", "text/x-quux", "text/plain"},
      // A search test whose match describes the text without naming a type
      // ends libmagic's walk: the text is plain, whatever a later test says.
      {"search test that names no type, before a markup test", "UNTYPED-MARKER-OF-SOME-LENGTH <barml> text\n",
       "text/plain", "text/plain"},
      {"search test whose describing line names no type", "HALF-TYPED-MARKER-OF-SOME-LENGTH DEEPER <barml>\n",
       "text/plain", "text/plain"},
      {"the same test where its typed line matches too",
       "HALF-TYPED-MARKER-OF-SOME-LENGTH DEEPER DEEPEST <barml>\n", "text/x-half", "text/x-half"},
      {"search test that uses a named one", "ZEDUSE and ZED text\n", "application/x-zed", "text/plain"},
      {"string test", "PLAINSTRING and more text\n", "text/x-string-test", "text/x-string-test"},
      {"binary test", "\xCA\xFE\xD0\x0D\x01\x02\x03", "application/x-binary-test",
       "application/x-binary-test"},
  };
  for (const ReadTypesCase& c : cases) {
    EXPECT_EQ(detectAs(magic, c.content, cf::TextCategories::SKIP), c.whole) << c.what;
    EXPECT_EQ(detectAs(magic, c.content, cf::TextCategories::READ_TYPES_ONLY), c.reduced) << c.what;
  }
}

// Binary tests that look for bytes UTF-8 text never holds are left out only for
// data that is UTF-8 text as far as libmagic reads it; a binary test's answer
// stands, also when it is libmagic's answer for data.
TEST(FileMagic, BinaryTestsAreLeftOutOnlyForUtf8Text) {
  qvp_test::TempRoot root;
  const std::string folder = makeResources(root, "printf '0\\tstring\\t\\\\x01TAG\\tTagged\\n"
                                                 "!:mime\\tapplication/x-tagged\\n"
                                                 "20000\\tstring\\t\\\\x01FAR\\tFar tagged\\n"
                                                 "!:mime\\tapplication/x-far-tagged\\n"
                                                 "0\\tstring\\t\\\\xc3\\\\xa9clat\\tEclat\\n"
                                                 "!:mime\\tapplication/x-eclat\\n"
                                                 "0\\tstring\\tRAWDATA\\tRaw data\\n"
                                                 "!:mime\\tapplication/octet-stream\\n' > magic && "
                                                 "file -C -m magic");
  cf::FileMagic magic(folder);
  std::string farTagged = proseLines(20000).substr(0, 20000);
  farTagged += std::string("\x01" "FAR and the rest\n");
  const ReadTypesCase cases[] = {
      {"a tag that is no text", "\x01TAG and text after it\n", "application/x-tagged", "application/x-tagged"},
      {"text whose tag lies past the typed first bytes", farTagged, "application/x-far-tagged",
       "application/x-far-tagged"},
      {"text", "TAG and text after it\n", "text/plain", "text/plain"},
      {"text with the bytes of a tag", "\xC3\xA9" "clat and text after it\n", "application/x-eclat",
       "application/x-eclat"},
      {"text that a binary test calls data", "RAWDATA and text after it\n", "application/octet-stream",
       "application/octet-stream"},
  };
  for (const ReadTypesCase& c : cases) {
    EXPECT_EQ(detectAs(magic, c.content, cf::TextCategories::SKIP), c.whole) << c.what;
    EXPECT_EQ(detectAs(magic, c.content, cf::TextCategories::READ_TYPES_ONLY), c.reduced) << c.what;
  }
}


// Texts that bear no mark of a type are typed by libmagic's own checks alone
// while no rule names a type that a test the screen cannot rule out gives: a
// test of a database of the test's own that is an expression is skipped so
// (its type is listed), every other one is asked wherever its first line may
// match, and so is every text that is not UTF-8 or bears a mark.
TEST(FileMagic, TextsWithoutAMarkAreTypedWithoutTheDatabase) {
  qvp_test::TempRoot root;
  const std::string folder = makeResources(root, "cat > magic <<'MAGIC'\n"
                                                 "0\tregex\tquux[0-9]+\tQuux markup\n"
                                                 "!:mime\ttext/html\n"
                                                 "0\tstring\t#!\\ /bin/zsh\tZsh script\n"
                                                 "!:mime\ttext/x-zsh\n"
                                                 "0\tstring/c\tbegin:thing\tThing\n"
                                                 "!:mime\tapplication/x-thing\n"
                                                 "0\tsearch/256\tMARKSEARCH\tMarked\n"
                                                 "!:mime\tapplication/pdf\n"
                                                 "0\tstring\tVERSIONED-THING\tVersioned\n"
                                                 "!:mime\ttext/x-versioned\n"
                                                 "8\tstring\tWAVE\tWave\n"
                                                 "!:mime\taudio/x-wave\n"
                                                 "MAGIC\n"
                                                 "file -C -m magic");
  cf::FileMagic magic(folder);
  // The expression's, and the text types no reader reads: a rule that names a
  // text type has every text typed whole.
  EXPECT_EQ(magic.unscreenedTextTypes(), (std::vector<std::string>{"text/html", "text/x-versioned", "text/x-zsh"}));
  const struct {
    const char* what;
    std::string content;
    const char* asked;     // READ_TYPES_ONLY: every test asked
    const char* screened;  // PLAIN_UNLESS_MARKED
  } cases[] = {
      {"a test the screen cannot rule out", "quux42 and more text\n", "text/html", "text/plain"},
      {"plain words", "plain words of a letter\n", "text/plain", "text/plain"},
      {"CSV, by libmagic's own check",
       "name,card,city\nAnn,4111111111111111,Paris\nBob,5555555555554444,Lyon\nEve,378282246310005,Nice\n",
       "text/csv", "text/csv"},
      {"a script's first line", "#! /bin/zsh\nquux42\n", "text/x-zsh", "text/x-zsh"},
      {"a text type no reader reads", "VERSIONED-THING 2\nquux\n", "text/x-versioned", "text/plain"},
      {"a string of either case", "BEGIN:THING\nquux42\n", "application/x-thing", "application/x-thing"},
      {"a search", "words, then MARKSEARCH and more\n", "application/pdf", "application/pdf"},
      {"a string further in", "RIFF1234WAVE quux42\n", "audio/x-wave", "audio/x-wave"},
      {"markup after blanks", "\n  <p>quux42</p>\n", "text/html", "text/html"},
      {"JSON", "{\"note\": \"quux42\"}\n", "application/json", "application/json"},
      {"a mail", "From: ann@example.com\nTo: bob@example.com\nSubject: quux42\n\nHello.\n", "text/html",
       "text/html"},
      {"a byte-order mark", "\xEF\xBB\xBFquux42 text\n", "text/html", "text/html"},
      {"text that is not UTF-8", "caf\xE9 quux42\n", "text/html", "text/html"},
      {"one byte", "q", "application/octet-stream", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detectAs(magic, c.content, cf::TextCategories::READ_TYPES_ONLY), c.asked) << c.what;
    EXPECT_EQ(detectAs(magic, c.content, cf::TextCategories::PLAIN_UNLESS_MARKED), c.screened) << c.what;
  }
}

// With the installed database, UTF-8 texts that libmagic gives a type of their
// own by their first bytes keep it when texts without a mark skip the
// database: scripts, keys, documents, images and cards written as text.
TEST(FileMagic, TypedTextKeepsItsTypeWhenUnmarkedTextSkipsTheDatabase) {
  const std::string line = "quarterly figures for the board and card 4111111111111111\n";
  const std::vector<std::string> texts = {
      "#!/bin/sh\n" + line,
      "#!/usr/bin/env python3\n" + line,
      "#!/usr/bin/perl -w\n" + line,
      "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQENBF2mZ0sBCAC\n-----END PGP PUBLIC KEY BLOCK-----\n",
      "%!PS-Adobe-3.0\n%%Title: report\n" + line,
      "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n" + line,
      "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Berg\nEND:VCARD\n",
      "BEGIN:VCALENDAR\nVERSION:2.0\nEND:VCALENDAR\n",
      "P3\n2 2\n255\n0 0 0 255 255 255\n0 0 0 255 255 255\n",
      "GIF89a and " + line,
      "WEBVTT\n\n00:00.000 --> 00:01.000\n" + line,
      "{\\rtf1\\ansi " + line + "}",
      "From ann@example.com Mon Jan  1 10:00:00 2024\n" + line,
      "Received: from mail.example.com\n" + line,
      "[Desktop Entry]\nName=Report\n",
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software]\n",
      "<?xml version=\"1.0\"?>\n<catalog/>\n",
      "   \n<!DOCTYPE html>\n<html><body>" + line + "</body></html>\n",
      "diff --git a/x b/x\n--- a/x\n+++ b/x\n",
      ".TH LS 1\n.SH NAME\nls\n",
      "name,card\nAnn,4111111111111111\nBob,5555555555554444\n",
      line + line + line,
  };
  const cf::FileMagic& magic = cf::FileMagic::instance();
  const std::vector<std::string>& unscreened = magic.unscreenedTextTypes();
  for (const std::string& text : texts) {
    const std::string asked = detectAs(magic, text, cf::TextCategories::READ_TYPES_ONLY);
    const std::string screened = detectAs(magic, text, cf::TextCategories::PLAIN_UNLESS_MARKED);
    if (screened != asked) {
      EXPECT_EQ(screened, "text/plain") << text;
      EXPECT_NE(std::find(unscreened.begin(), unscreened.end(), asked), unscreened.end())
          << text << ": only a type the screen cannot tell may be lost";
    }
  }
  EXPECT_EQ(detectAs(magic, texts[0], cf::TextCategories::PLAIN_UNLESS_MARKED), "text/x-shellscript");
  EXPECT_EQ(detectAs(magic, texts[5], cf::TextCategories::PLAIN_UNLESS_MARKED), "application/pdf");
  EXPECT_EQ(detectAs(magic, texts.back(), cf::TextCategories::PLAIN_UNLESS_MARKED), "text/plain");
  // The screen covers every type by which the chain or OCR chooses its work.
  for (const char* read : {"text/html", "application/xml", "application/pdf", "text/rtf", "application/json",
                           "application/octet-stream", "application/zip", "application/msword", "image/png",
                           "image/jpeg", "image/gif", "image/tiff", "image/bmp", "image/x-ms-bmp", "image/jp2"}) {
    EXPECT_EQ(std::find(unscreened.begin(), unscreened.end(), read), unscreened.end()) << read;
  }
}

}  // namespace
