#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/FilterChain.h"
#include "src/dlp/cap/extract/IdFilter.h"
#include "src/dlp/cap/extract/NullFilter.h"
#include "src/dlp/cap/extract/PackagePropertiesFilters.h"
#include "src/dlp/cap/extract/PackageRelationshipTypes.h"
#include "src/dlp/cap/extract/PackageRelationshipsFilter.h"
#include "src/dlp/cap/extract/XmlTextPartFilters.h"
#include "src/dlp/cap/extract/ZipDataFilter.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"

// ZIP archives made by Info-ZIP and Python's zipfile, read as a stream and checked
// against unzip and zipinfo; Office packages whose parts get their filters from
// the relationships read before them.

namespace {

using filter_test::readFile;
using filter_test::shell;
using filter_test::writeFile;

const cf::FilterSettings WITH_METADATA(cf::FilterSettings::EXTRACT_METADATA);
const cf::FilterSettings WITHOUT_METADATA(0);
const char COMMENT[] = "Quarterly numbers, card 4111 1111 1111 1111, kept for the auditors.";
const char LONG_NAME[] =
    "projects/2026/customer-records/exports/quarterly/region-north-and-east/"
    "a-member-name-long-enough-to-be-cut-by-small-chunks.txt";

// Builds the packages that Info-ZIP cannot: a bzip2 member and Office packages
// whose parts come in a chosen order.
const char PACKAGES_SCRIPT[] = R"PY(
import zipfile
RELS = 'http://schemas.openxmlformats.org/package/2006/relationships'
DOC = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
PKG = 'http://schemas.openxmlformats.org/package/2006/relationships/metadata/'
W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'
def rels(entries):
    body = ''.join('<Relationship Id="rId%d" Type="%s" Target="%s"/>' % (i, t, target)
                   for i, (t, target) in enumerate(entries))
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="%s">%s</Relationships>' % (RELS, body))
parts = {
    '[Content_Types].xml': '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="xml" ContentType="application/xml"/></Types>',
    '_rels/.rels': rels([(DOC + 'officeDocument', 'word/document.xml'),
                         (PKG + 'core-properties', '/docProps/core.xml')]),
    'docProps/core.xml': '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties"'
        ' xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Budget</dc:title><dc:creator>Ann</dc:creator>'
        '</cp:coreProperties>',
    'word/_rels/document.xml.rels': rels([(DOC + 'styles', 'styles.xml')]),
    'word/document.xml': '<?xml version="1.0" encoding="UTF-8"?>\n<w:document xmlns:w="%s"><w:body><w:p><w:r>'
        '<w:t>Body text with card 4111 1111 1111 1111</w:t></w:r></w:p></w:body></w:document>' % W,
    'word/styles.xml': '<?xml version="1.0" encoding="UTF-8"?>\n<w:styles xmlns:w="%s"><w:style>'
        '<w:name w:val="Normal"/>StyleMarkerText</w:style></w:styles>' % W,
}
def package(name, order):
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as z:
        for part in order:
            z.writestr(part, parts[part])
package('rels-first.docx', ['[Content_Types].xml', '_rels/.rels', 'docProps/core.xml',
                            'word/_rels/document.xml.rels', 'word/document.xml', 'word/styles.xml'])
package('styles-first.docx', ['[Content_Types].xml', '_rels/.rels', 'word/styles.xml', 'word/document.xml',
                              'word/_rels/document.xml.rels', 'docProps/core.xml'])
with zipfile.ZipFile('text.odt', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('mimetype', 'application/vnd.oasis.opendocument.text', compress_type=zipfile.ZIP_STORED)
    z.writestr('content.xml', '<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content'
               ' xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
               ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:text>'
               '<text:p>Odt body text</text:p></office:text></office:body></office:document-content>')
    z.writestr('meta.xml', '<?xml version="1.0" encoding="UTF-8"?>\n<office:document-meta'
               ' xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
               ' xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0"><office:meta>'
               '<meta:user-defined meta:name="Project">Apollo</meta:user-defined></office:meta></office:document-meta>')
with zipfile.ZipFile('bzip2.zip', 'w') as z:
    z.writestr('packed.txt', 'BzipOnlyText ' * 200, compress_type=zipfile.ZIP_BZIP2)
    z.writestr('after.txt', 'Text after the bzip2 member.\n', compress_type=zipfile.ZIP_DEFLATED)
# Zip64 members: written to a pipe, their 8-byte sizes follow the data in data
# descriptors; written to a file, they stand in the local header's extra field.
class Pipe:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
texts = ['First member, card 4111 1111 1111 1111.\n', 'Second member.\n' * 50,
         'Third member, IBAN DE89 3704 0044 0532 0130 00.\n']
with open('zip64-streamed.zip', 'wb') as f:
    with zipfile.ZipFile(Pipe(f), 'w', zipfile.ZIP_DEFLATED) as z:
        for i, text in enumerate(texts):
            with z.open('member%d.txt' % (i + 1), 'w', force_zip64=True) as m:
                m.write(text.encode())
with zipfile.ZipFile('zip64-sized.zip', 'w') as z:
    for i, text in enumerate(texts):
        for method, kind in ((zipfile.ZIP_STORED, 'stored'), (zipfile.ZIP_DEFLATED, 'deflated')):
            info = zipfile.ZipInfo('%s%d.txt' % (kind, i + 1))
            info.compress_type = method
            with z.open(info, 'w', force_zip64=True) as m:
                m.write(text.encode())
)PY";

class ZipFixtures {
 public:
  ZipFixtures() {
    std::ostringstream large;
    for (int i = 0; large.tellp() < 150000; ++i) large << "Customer " << i << " account DE89 3704 0044 0532 0130 00\n";
    writeFile(dir() + "/large.txt", large.str());
    writeFile(dir() + "/small.txt", "A small member.\n");
    writeFile(dir() + "/empty.txt", "");
    writeFile(dir() + "/packages.py", PACKAGES_SCRIPT);
    EXPECT_TRUE(shell(dir(),
                      "mkdir -p \"$(dirname '" + std::string(LONG_NAME) + "')\" && cp small.txt '" +
                          std::string(LONG_NAME) + "' && "
                          "/usr/bin/zip -q -0 stored.zip large.txt small.txt && "
                          "/usr/bin/zip -q deflated.zip large.txt small.txt empty.txt && "
                          "/usr/bin/zip -q -0 mixed.zip small.txt && /usr/bin/zip -q mixed.zip large.txt && "
                          "/usr/bin/zip -q - large.txt small.txt | cat > descriptor.zip && "
                          "/usr/bin/zip -q -P secret encrypted.zip large.txt && "
                          "/usr/bin/zip -q encrypted.zip small.txt && "
                          "/usr/bin/zip -q longname.zip '" + std::string(LONG_NAME) + "' && "
                          "/usr/bin/zip -q comment.zip small.txt && "
                          "printf '%s' '" + std::string(COMMENT) + "' | /usr/bin/zip -q -z comment.zip && "
                          "/usr/bin/python3 packages.py"));
  }
  std::string dir() const { return root_.dir(); }
  std::string file(const std::string& name) const { return readFile(dir() + "/" + name); }
  // The standard output of a fixed oracle command.
  std::string oracle(const std::string& command) const {
    EXPECT_TRUE(shell(dir(), command + " > oracle.out"));
    return file("oracle.out");
  }
  // Member names in archive order, as zipinfo lists them.
  std::vector<std::string> members(const std::string& archive) const {
    std::vector<std::string> names;
    std::istringstream lines(oracle("/usr/bin/zipinfo -1 " + archive));
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
  }

 private:
  qvp_test::TempRoot root_;
};

std::vector<std::string> itemNames(const filter_test::FilterRun& run) {
  std::vector<std::string> names;
  for (const auto& item : run.items) names.push_back(item.name);
  return names;
}

TEST(ZipDataFilter, MembersAreItemsWithTheBytesUnzipGives) {
  ZipFixtures fixtures;
  const char* const archives[] = {"stored.zip",   "deflated.zip",       "mixed.zip",      "descriptor.zip",
                                  "longname.zip", "zip64-streamed.zip", "zip64-sized.zip"};
  for (const char* archive : archives) {
    const std::string bytes = fixtures.file(archive);
    const std::vector<std::string> names = fixtures.members(archive);
    ASSERT_FALSE(names.empty()) << archive;
    std::vector<std::string> contents;
    for (const std::string& name : names) {
      contents.push_back(fixtures.oracle("/usr/bin/unzip -p " + std::string(archive) + " '" + name + "'"));
    }
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      cf::ZipDataFilter filter(WITH_METADATA);
      const filter_test::FilterRun run = filter_test::runFilter(filter, bytes, chunk);
      const std::string where = std::string(archive) + " at chunk " + std::to_string(chunk);
      EXPECT_FALSE(run.stalled) << where;
      EXPECT_EQ(run.failures, 0) << where;
      EXPECT_TRUE(run.metadata.empty()) << where;
      // Each member is announced once, whole name and all, however the name was cut.
      ASSERT_EQ(itemNames(run), names) << where;
      for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(run.items[i].data == contents[i]) << where << ": " << names[i];
      }
    }
  }
}

TEST(ZipDataFilter, EncryptedAndOtherMethodsArePassedOver) {
  ZipFixtures fixtures;
  const struct {
    const char* archive;
    const char* skipped;
    const char* readable;
  } cases[] = {
      {"encrypted.zip", "large.txt", "small.txt"},
      {"bzip2.zip", "packed.txt", "after.txt"},
  };
  for (const auto& c : cases) {
    const std::string bytes = fixtures.file(c.archive);
    const std::string expected = fixtures.oracle("/usr/bin/unzip -p " + std::string(c.archive) + " " + c.readable);
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      cf::ZipDataFilter filter(WITH_METADATA);
      const filter_test::FilterRun run = filter_test::runFilter(filter, bytes, chunk);
      const std::string where = std::string(c.archive) + " at chunk " + std::to_string(chunk);
      EXPECT_EQ(run.failures, 0) << where;
      ASSERT_EQ(itemNames(run), (std::vector<std::string>{c.skipped, c.readable})) << where;
      EXPECT_TRUE(run.items[0].data.empty()) << where;
      EXPECT_TRUE(run.items[1].data == expected) << where;
    }
  }
}

TEST(ZipDataFilter, ArchiveCommentIsMetadataOnlyWhenWanted) {
  ZipFixtures fixtures;
  const std::string bytes = fixtures.file("comment.zip");
  const std::string comment = fixtures.oracle(
      "/usr/bin/python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(\"comment.zip\").comment)'");
  ASSERT_EQ(comment, COMMENT);
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    cf::ZipDataFilter withMetadata(WITH_METADATA);
    filter_test::FilterRun run = filter_test::runFilter(withMetadata, bytes, chunk);
    EXPECT_EQ(run.failures, 0) << chunk;
    // Whole, even when it reaches over several chunks and calls.
    EXPECT_EQ(run.metadata, comment) << chunk;
    EXPECT_EQ(run.output, "A small member.\n") << chunk;

    cf::ZipDataFilter withoutMetadata(WITHOUT_METADATA);
    run = filter_test::runFilter(withoutMetadata, bytes, chunk);
    EXPECT_TRUE(run.metadata.empty()) << chunk;
    EXPECT_EQ(run.output, "A small member.\n") << chunk;
    // The central directory ends the reading.
    EXPECT_GE(run.failures, 1) << chunk;
  }
}

TEST(ZipDataFilter, TheCentralDirectoryEndsTheScanWithoutMetadata) {
  ZipFixtures fixtures;
  const std::string bytes = fixtures.file("mixed.zip");
  const std::string large = fixtures.file("large.txt");
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    for (bool metadata : {true, false}) {
      cf::FilterChain chain;
      filter_test::RecordingProvider provider;
      provider.wanted.settings = metadata ? WITH_METADATA : WITHOUT_METADATA;
      EXPECT_EQ(filter_test::feed(chain, provider, bytes, "application/zip", chunk), metadata ? 0 : -1) << chunk;
      // Every member was scanned before the end.
      EXPECT_NE(provider.text.find("A small member."), std::string::npos) << chunk;
      EXPECT_NE(provider.text.find(large.substr(large.size() - 60)), std::string::npos) << chunk;
      EXPECT_EQ(provider.itemsBegun(), (std::vector<std::string>{"small.txt", "large.txt"})) << chunk;
    }
  }
}

TEST(ZipDataFilter, BrokenArchivesFail) {
  ZipFixtures fixtures;
  const std::string deflated = fixtures.file("deflated.zip");
  std::string corrupt = deflated;
  // Damage the deflate data of the first member.
  for (size_t i = 60; i < 90; ++i) corrupt[i] = static_cast<char>(0xFF);
  const struct {
    std::string bytes;
    const char* what;
  } cases[] = {
      {corrupt, "corrupt deflate data"},
      {deflated.substr(0, 30) + "large.txt" + std::string(200, 'x'), "a record without a known signature"},
      {std::string("PK\x03\x04", 4) + std::string(26, '\0') + "GARBAGEGARBAGE", "garbage after an empty member"},
  };
  for (const auto& c : cases) {
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      cf::ZipDataFilter filter(WITH_METADATA);
      const filter_test::FilterRun run = filter_test::runFilter(filter, c.bytes, chunk);
      EXPECT_GE(run.failures, 1) << c.what << " at chunk " << chunk;
      EXPECT_FALSE(run.stalled) << c.what << " at chunk " << chunk;
    }
  }
}

template <typename Expected>
bool is(const std::unique_ptr<cf::DataFilter>& filter) {
  return dynamic_cast<Expected*>(filter.get()) != nullptr;
}

TEST(ZipDataFilter, RelsPartsGetTheRelationshipsFilter) {
  const struct {
    const char* name;
    const char* mime;
    bool rels;
  } cases[] = {
      {"word/_rels/document.xml.rels", "application/xml", true},
      {"_rels/.rels", "application/xml", true},
      {"_rels/.rels", "text/xml", true},
      {"outer.zip//ppt/slides/_rels/slide1.xml.rels", "application/xml", true},
      {"_rels/.rels", "text/plain", false},
      {"word/document.xml.rels", "application/xml", false},
      {"rels/.rels", "application/xml", false},
      {"word/_rels/document.xml", "application/xml", false},
  };
  for (const auto& c : cases) {
    cf::ZipDataFilter filter(WITH_METADATA);
    const std::string data = "<?xml version=\"1.0\"?>";
    auto child = filter.makeChildFilter(data.data(), data.size(), c.mime, c.name, WITH_METADATA, nullptr);
    EXPECT_EQ(is<cf::OpenPackageRelationshipsFilter>(child), c.rels) << c.name << " " << c.mime;
    if (child) {
      EXPECT_EQ(child->settings(), WITH_METADATA) << c.name;
    }
  }
}

TEST(ZipDataFilter, PartsGetTheFilterOfTheirRelationshipType) {
  enum Kind { NONE, NULL_FILTER, CORE, EXTENDED, CUSTOM, SHARED_STRINGS, DELIMITED, PASS_THROUGH, OPENDOCUMENT };
  const struct {
    const char* type;
    cf::FilterSettings settings;
    Kind expected;
  } cases[] = {
      {cf::STYLES_RELATION_TYPE, WITH_METADATA, NULL_FILTER},
      {cf::THEME_RELATION_TYPE, WITH_METADATA, NULL_FILTER},
      {cf::IMAGE_RELATION_TYPE, WITH_METADATA, NULL_FILTER},
      {cf::STYLES_WITH_EFFECTS_RELATION_TYPE, WITH_METADATA, NULL_FILTER},
      {cf::CHART_STYLE_RELATION_TYPE, WITH_METADATA, NULL_FILTER},
      {cf::THUMBNAIL_RELATION_TYPE, WITH_METADATA, NULL_FILTER},
      {cf::CORE_PROPERTIES_RELATION_TYPE, WITH_METADATA, CORE},
      {cf::CORE_PROPERTIES_RELATION_TYPE, WITHOUT_METADATA, NULL_FILTER},
      {cf::EXTENDED_PROPERTIES_RELATION_TYPE, WITH_METADATA, EXTENDED},
      {cf::EXTENDED_PROPERTIES_RELATION_TYPE, WITHOUT_METADATA, NULL_FILTER},
      {cf::CUSTOM_PROPERTIES_RELATION_TYPE, WITH_METADATA, CUSTOM},
      {cf::CUSTOM_PROPERTIES_RELATION_TYPE, WITHOUT_METADATA, NULL_FILTER},
      {cf::SHARED_STRINGS_RELATION_TYPE, WITHOUT_METADATA, SHARED_STRINGS},
      {cf::CHART_RELATION_TYPE, WITH_METADATA, DELIMITED},
      {cf::DRAWING_RELATION_TYPE, WITH_METADATA, DELIMITED},
      {cf::CHARTSHEET_RELATION_TYPE, WITH_METADATA, DELIMITED},
      {cf::CONNECTIONS_RELATION_TYPE, WITH_METADATA, PASS_THROUGH},
      {cf::OPENDOCUMENT_METADATA_RELATION_TYPE, WITH_METADATA, OPENDOCUMENT},
      {"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument", WITH_METADATA, NONE},
      {"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles2", WITH_METADATA, NONE},
  };
  for (const auto& c : cases) {
    cf::ZipDataFilter filter(c.settings);
    filter.addPackageRelation("word/document.xml", c.type, "part.xml");
    for (const char* name : {"word/part.xml", "outer.zip//word/part.xml"}) {
      auto child = filter.makeChildFilter("", 0, "", name, c.settings, nullptr);
      switch (c.expected) {
        case NONE: EXPECT_EQ(child, nullptr) << c.type; continue;
        case NULL_FILTER: EXPECT_TRUE(is<cf::NullFilter>(child)) << c.type; break;
        case CORE: EXPECT_TRUE(is<cf::OpenXmlPackageCorePropertiesFilter>(child)) << c.type; break;
        case EXTENDED: EXPECT_TRUE(is<cf::OpenXmlOfficeExtendedPropertiesFilter>(child)) << c.type; break;
        case CUSTOM: EXPECT_TRUE(is<cf::OpenXmlOfficeCustomProperties>(child)) << c.type; break;
        case SHARED_STRINGS: EXPECT_TRUE(is<cf::OpenXmlOfficeSharedStringsFilter>(child)) << c.type; break;
        case DELIMITED: EXPECT_TRUE(is<cf::XmlDelimitedTextFilter>(child)) << c.type; break;
        case PASS_THROUGH: EXPECT_TRUE(is<cf::IdFilter>(child)) << c.type; break;
        case OPENDOCUMENT: EXPECT_TRUE(is<cf::OpenDocumentFormatMetadata>(child)) << c.type; break;
      }
      ASSERT_NE(child, nullptr) << c.type;
      // No package part is a user's file: none gets the file-type check.
      EXPECT_TRUE(child->settings().skipFileTypeCheck()) << c.type;
      if (c.expected != NULL_FILTER) {
        EXPECT_EQ(child->settings(), c.settings.with(cf::FilterSettings::SKIP_FILE_TYPE_CHECK)) << c.type;
      }
    }
  }
  // A part that no relationship names is left to its content.
  cf::ZipDataFilter filter(WITH_METADATA);
  filter.addPackageRelation("", cf::STYLES_RELATION_TYPE, "word/styles.xml");
  EXPECT_EQ(filter.makeChildFilter("", 0, "", "word/other.xml", WITH_METADATA, nullptr), nullptr);
}

TEST(ZipDataFilter, APartNamedByTwoRelationshipsTakesTheFirst) {
  const struct {
    const char* first;
    const char* second;
    bool metadataFilter;
  } cases[] = {
      {cf::CORE_PROPERTIES_RELATION_TYPE, cf::STYLES_RELATION_TYPE, true},
      {cf::STYLES_RELATION_TYPE, cf::CORE_PROPERTIES_RELATION_TYPE, false},
  };
  for (const auto& c : cases) {
    cf::ZipDataFilter filter(WITH_METADATA);
    filter.addPackageRelation("", c.first, "docProps/core.xml");
    filter.addPackageRelation("word/document.xml", c.second, "../docProps/core.xml");
    auto child = filter.makeChildFilter("", 0, "", "docProps/core.xml", WITH_METADATA, nullptr);
    EXPECT_EQ(is<cf::OpenXmlPackageCorePropertiesFilter>(child), c.metadataFilter) << c.first;
    EXPECT_EQ(is<cf::NullFilter>(child), !c.metadataFilter) << c.first;
  }
}

TEST(ZipDataFilter, OpenDocumentMimetypePartMarksMetaXml) {
  const struct {
    std::string content;
    const char* mime;
    bool marks;
  } cases[] = {
      {"application/vnd.oasis.opendocument.text", "text/plain", true},
      {"application/vnd.oasis.opendocument.spreadsheet", "text/plain", true},
      {"application/vnd.sun.xml.base", "text/plain", true},
      {"application/vnd.sun.xml.base2", "text/plain", false},
      {"application/vnd.oasis.opendocument.", "text/plain", false},
      {"application/vnd.oasis.opendocument.text", "application/octet-stream", false},
      {"application/zip", "text/plain", false},
  };
  for (const auto& c : cases) {
    cf::ZipDataFilter filter(WITH_METADATA);
    EXPECT_EQ(filter.makeChildFilter(c.content.data(), c.content.size(), c.mime, "mimetype", WITH_METADATA, nullptr),
              nullptr);
    auto meta = filter.makeChildFilter("", 0, "", "meta.xml", WITH_METADATA, nullptr);
    EXPECT_EQ(is<cf::OpenDocumentFormatMetadata>(meta), c.marks) << c.content << " " << c.mime;
  }
}

TEST(ZipDataFilter, OfficePackagePartsAreReadByTheirRelationships) {
  ZipFixtures fixtures;
  const struct {
    const char* file;
    const char* mime;
    std::vector<std::string> inText;
    std::vector<std::string> notInText;
    std::vector<std::string> inMetadata;
  } cases[] = {
      // Styles are ignored once the rels part that names them has been read.
      {"rels-first.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       {"Body text with card 4111 1111 1111 1111"}, {"StyleMarkerText"}, {"dc:title = Budget\n", "dc:creator = Ann\n"}},
      // Met before its rels part, the styles part is read by its content.
      {"styles-first.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       {"Body text with card 4111 1111 1111 1111", "StyleMarkerText"}, {}, {"dc:title = Budget\n"}},
      {"text.odt", "application/vnd.oasis.opendocument.text", {"Odt body text"}, {"Apollo"}, {"Project = Apollo"}},
  };
  for (const auto& c : cases) {
    const std::string bytes = fixtures.file(c.file);
    EXPECT_EQ(filter_test::sniffMime(bytes.data(), bytes.size()), c.mime) << c.file;
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      cf::FilterChain chain;
      filter_test::RecordingProvider provider;
      EXPECT_EQ(filter_test::feed(chain, provider, bytes, c.mime, chunk), 0) << c.file << " at chunk " << chunk;
      for (const std::string& text : c.inText) {
        EXPECT_NE(provider.text.find(text), std::string::npos) << c.file << " at chunk " << chunk << ": " << text;
      }
      for (const std::string& text : c.notInText) {
        EXPECT_EQ(provider.text.find(text), std::string::npos) << c.file << " at chunk " << chunk << ": " << text;
      }
      for (const std::string& text : c.inMetadata) {
        EXPECT_NE(provider.metadata.find(text), std::string::npos) << c.file << " at chunk " << chunk << ": " << text;
      }
    }
  }
}

// Small archives that inflate far beyond their size: a member of 64 MiB of zeros
// (with its sizes in its header, and streamed with a data descriptor), and ZIP
// archives nested in ZIP archives that together give more than a small budget.
const char BOMBS_SCRIPT[] = R"PY(
import io, sys, zipfile
def bomb(target):
    with zipfile.ZipFile(target, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('before.txt', 'Before the bomb: marker ALPHA\n')
        with z.open('zeros.bin', 'w') as member:
            member.write(b'BOMBSTART text at the start of the bomb\n')
            block = bytes(1024 * 1024)
            for _ in range(64):
                member.write(block)
        z.writestr('after.txt', 'After the bomb: marker OMEGA\n')
if sys.argv[1] == 'sized':
    bomb('bomb.zip')
elif sys.argv[1] == 'streamed':
    bomb(sys.stdout.buffer)
else:
    def lines(tag, count):
        return ''.join('%s line %06d of plain words for the nested archive\n' % (tag, i) for i in range(count))
    def archive(members):
        data = io.BytesIO()
        with zipfile.ZipFile(data, 'w', zipfile.ZIP_DEFLATED) as z:
            for name, content in members:
                z.writestr(name, content)
        return data.getvalue()
    inner = archive([('first.txt', 'FIRST marker\n' + lines('first', 4000)), ('second.txt', 'SECOND marker\n')])
    other = archive([('third.txt', 'THIRD marker\n')])
    with open('nested.zip', 'wb') as f:
        f.write(archive([('a.zip', inner), ('b.zip', other)]))
)PY";

struct BombCase {
  const char* file;
  uint64_t budget;
  std::vector<std::string> inText;
  std::vector<std::string> notInText;
  const char* warning;
  const char* reason;
};

// Each bomb ends at its limit: the text before it arrives, a WARN line names the
// limit and the member, the chain is told that content was left unread, and no
// more than the limit is ever inflated.
TEST(ZipDataFilter, ExpansionStopsAtItsLimits) {
  qvp_test::TempRoot root;
  root.enableLog();
  writeFile(root.dir() + "/bombs.py", BOMBS_SCRIPT);
  ASSERT_TRUE(shell(root.dir(), "/usr/bin/python3 bombs.py sized && /usr/bin/python3 bombs.py streamed | cat > "
                                "streamed.zip && /usr/bin/python3 bombs.py nested"));
  const uint64_t defaultBudget = cf::FilterSettings::Limits().expansionBudget;
  const BombCase cases[] = {
      // Sizes in the header: the rest of the member is passed over and the next one read.
      {"bomb.zip", defaultBudget, {"marker ALPHA", "BOMBSTART", "marker OMEGA"}, {},
       "Skipped the rest of the zip member zeros.bin: it expands over 100 times its compressed size",
       "member 'zeros.bin': it expands over 100 times its compressed size"},
      // Sizes after the data: the next record cannot be found, the archive ends there.
      {"streamed.zip", defaultBudget, {"marker ALPHA", "BOMBSTART"}, {"marker OMEGA"},
       "Skipped the rest of the zip archive after member zeros.bin",
       "member 'zeros.bin': it expands over 100 times its compressed size"},
      // Nested archives share one budget: inner members and later archives are left unread.
      {"nested.zip", 64 * 1024, {"FIRST marker"}, {"SECOND marker", "THIRD marker"},
       "the scan's expansion budget of 65536 bytes is spent",
       "a.zip: member 'first.txt': the expansion budget of 65536 bytes is spent"},
  };
  for (const BombCase& c : cases) {
    const std::string bytes = readFile(root.dir() + "/" + c.file);
    ASSERT_LT(bytes.size(), 256u * 1024) << c.file;
    for (size_t chunk : {size_t{7}, size_t{65536}, size_t{256 * 1024}}) {
      SCOPED_TRACE(std::string(c.file) + " at chunk " + std::to_string(chunk));
      filter_test::RecordingProvider provider;
      filter_test::feedWithBudget(provider, bytes, "application/zip", chunk, c.budget);
      for (const std::string& text : c.inText) EXPECT_NE(provider.text.find(text), std::string::npos) << text;
      for (const std::string& text : c.notInText) EXPECT_EQ(provider.text.find(text), std::string::npos) << text;
      // Past the check point a member gives at most one more output chunk.
      EXPECT_LT(provider.text.size(),
                std::min<uint64_t>(c.budget, cf::FilterSettings::Limits().expansionRatioFrom) + 4 * 65536);
      ASSERT_FALSE(provider.cutShort.empty());
      EXPECT_EQ(provider.cutShort.front(), c.reason);
    }
    EXPECT_NE(root.logText().find(c.warning), std::string::npos) << c.file;
  }
}

// Within its limits an archive is read whole and nothing is said about limits.
TEST(ZipDataFilter, ArchivesWithinTheLimitsAreNotCutShort) {
  ZipFixtures fixtures;
  for (const char* file : {"deflated.zip", "descriptor.zip", "mixed.zip", "rels-first.docx"}) {
    cf::FilterChain chain;
    filter_test::RecordingProvider provider;
    const std::string bytes = fixtures.file(file);
    EXPECT_EQ(filter_test::feed(chain, provider, bytes, filter_test::sniffMime(bytes.data(), bytes.size()), 65536), 0)
        << file;
    EXPECT_TRUE(provider.cutShort.empty()) << file;
  }
}

}  // namespace
