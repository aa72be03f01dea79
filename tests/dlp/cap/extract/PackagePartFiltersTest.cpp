#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/IdFilter.h"
#include "src/dlp/cap/extract/PackagePropertiesFilters.h"
#include "src/dlp/cap/extract/PackageRelationshipsFilter.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"

// The parts of an Office package that describe the package: relationships, which
// the ZIP filter learns the role of each part from, and document properties, which
// become metadata lines.

namespace {

using filter_test::CHUNK_SIZES;
using filter_test::FilterRun;
using filter_test::runFilter;

const cf::FilterSettings SETTINGS(cf::FilterSettings::EXTRACT_METADATA);

const char RELATIONSHIPS_NAMESPACE[] = "http://schemas.openxmlformats.org/package/2006/relationships";
const char CORE_PROPERTIES_TYPE[] =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
const char EXTENDED_PROPERTIES_TYPE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";
const char OFFICE_DOCUMENT_TYPE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
const char STYLES_TYPE[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
const char THEME_TYPE[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme";
const char IMAGE_TYPE[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
const char HEADER_TYPE[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header";
const char COMMENTS_TYPE[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
const char CUSTOM_XML_TYPE[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXml";
const char HYPERLINK_TYPE[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

std::string relationship(const std::string& id, const std::string& type, const std::string& target,
                         const std::string& extra = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"" + extra + "/>";
}

std::string relationshipsPart(const std::string& body, const std::string& xmlNamespace = RELATIONSHIPS_NAMESPACE) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships xmlns=\"" +
         xmlNamespace + "\">" + body + "</Relationships>";
}

// _rels/.rels of a .docx as Word writes it.
std::string rootRelationships(const std::string& slash) {
  return relationshipsPart(relationship("rId3", EXTENDED_PROPERTIES_TYPE, slash + "docProps/app.xml") +
                           relationship("rId2", CORE_PROPERTIES_TYPE, slash + "docProps/core.xml") +
                           relationship("rId1", OFFICE_DOCUMENT_TYPE, slash + "word/document.xml"));
}

// word/_rels/document.xml.rels, with an external hyperlink and a part outside the
// folder of the document.
std::string documentRelationships() {
  return relationshipsPart(
      relationship("rId1", STYLES_TYPE, "styles.xml") + relationship("rId2", THEME_TYPE, "theme/theme1.xml") +
      relationship("rId3", IMAGE_TYPE, "media/image1.png") +
      relationship("rId4", HYPERLINK_TYPE, "https://example.com/a?b=1&amp;c=2", " TargetMode=\"External\"") +
      "\n  <Relationship Id = \"rId5\"\n      Type='" + HEADER_TYPE + "'\n      Target='./header1.xml' />" +
      relationship("rId6", COMMENTS_TYPE, "comments.xml") +
      relationship("rId7", CUSTOM_XML_TYPE, "../customXml/item1.xml"));
}

using Triples = std::vector<std::vector<std::string>>;

Triples triplesOf(const cf::DataFilter& receiver) {
  Triples triples;
  for (const cf::PackageRelationTriple& relation : receiver.relations()) {
    triples.push_back({relation.source, relation.type, relation.target});
  }
  return triples;
}

Triples registered(const std::string& source, const std::string& part, size_t chunk) {
  cf::IdFilter receiver(SETTINGS);
  cf::OpenPackageRelationshipsFilter filter(SETTINGS, source, &receiver);
  const FilterRun run = runFilter(filter, part, chunk);
  EXPECT_FALSE(run.stalled);
  EXPECT_EQ(run.failures, 0);
  EXPECT_TRUE(run.metadata.empty());
  return triplesOf(receiver);
}

TEST(OpenPackageRelationshipsFilter, RegistersEachRelationshipOfTheSourceAtAnyChunkSize) {
  const Triples rootTriples = {{"", EXTENDED_PROPERTIES_TYPE, "docProps/app.xml"},
                               {"", CORE_PROPERTIES_TYPE, "docProps/core.xml"},
                               {"", OFFICE_DOCUMENT_TYPE, "word/document.xml"}};
  struct Case {
    const char* name;
    std::string source;
    std::string part;
    Triples expected;
  };
  const Case cases[] = {
      {"package root", "", rootRelationships(""), rootTriples},
      {"package root, absolute targets", "", rootRelationships("/"), rootTriples},
      {"main document",
       "word/document.xml",
       documentRelationships(),
       {{"word/document.xml", STYLES_TYPE, "word/styles.xml"},
        {"word/document.xml", THEME_TYPE, "word/theme/theme1.xml"},
        {"word/document.xml", IMAGE_TYPE, "word/media/image1.png"},
        {"word/document.xml", HYPERLINK_TYPE, "https://example.com/a?b=1&amp;c=2"},
        {"word/document.xml", HEADER_TYPE, "word/header1.xml"},
        {"word/document.xml", COMMENTS_TYPE, "word/comments.xml"},
        {"word/document.xml", CUSTOM_XML_TYPE, "customXml/item1.xml"}}},
      {"missing attributes", "xl/workbook.xml",
       relationshipsPart("<Relationship Id=\"rId1\" Target=\"sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"t\"/>"),
       {{"xl/workbook.xml", "", "xl/sheet1.xml"}, {"xl/workbook.xml", "t", "xl/"}}},
      {"root of another namespace", "",
       relationshipsPart(relationship("rId1", OFFICE_DOCUMENT_TYPE, "word/document.xml"),
                         "http://schemas.example.com/2006/relationships"),
       {}},
      {"root without a namespace", "",
       "<Relationships>" + relationship("rId1", OFFICE_DOCUMENT_TYPE, "word/document.xml") + "</Relationships>", {}},
      {"relationship before the root", "",
       "<Wrapper>" + relationship("rId9", IMAGE_TYPE, "early.png") +
           relationshipsPart(relationship("rId1", OFFICE_DOCUMENT_TYPE, "word/document.xml")) + "</Wrapper>",
       {{"", OFFICE_DOCUMENT_TYPE, "word/document.xml"}}},
  };
  for (const Case& test : cases) {
    for (size_t chunk : CHUNK_SIZES) {
      EXPECT_EQ(registered(test.source, test.part, chunk), test.expected) << test.name << ", chunk " << chunk;
    }
  }
}

TEST(OpenPackageRelationshipsFilter, WithoutAReceiverReadsThePartAndRegistersNothing) {
  cf::OpenPackageRelationshipsFilter filter(SETTINGS, "", nullptr);
  const FilterRun run = runFilter(filter, rootRelationships(""), 7);
  EXPECT_FALSE(run.stalled);
  EXPECT_EQ(run.failures, 0);
  EXPECT_TRUE(run.metadata.empty());
}

// Document properties as Word, Excel and LibreOffice write them.

const char CORE_XML[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
    "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    "<dc:title>Budget</dc:title><dc:subject></dc:subject><dc:creator>Ann</dc:creator>"
    "<cp:keywords>card 4111 1111 1111 1111</cp:keywords>"
    "<cp:lastModifiedBy>Bob Smith</cp:lastModifiedBy><cp:revision>2</cp:revision>"
    "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-01-02T03:04:05Z</dcterms:created>"
    "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2024-01-03T03:04:05Z</dcterms:modified>"
    "</cp:coreProperties>";

const char APP_XML[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
    "<Template>Normal.dotm</Template><TotalTime>3</TotalTime><Pages>2</Pages><Words>120</Words>"
    "<Application>Microsoft Office Word</Application><DocSecurity>0</DocSecurity>"
    "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Title</vt:lpstr></vt:variant>"
    "<vt:variant><vt:i4>1</vt:i4></vt:variant></vt:vector></HeadingPairs>"
    "<TitlesOfParts><vt:vector size=\"1\" baseType=\"lpstr\"><vt:lpstr>Quarterly Budget</vt:lpstr></vt:vector>"
    "</TitlesOfParts><Manager/><Company>ACME Corp</Company><LinksUpToDate>false</LinksUpToDate>"
    "<AppVersion>16.0000</AppVersion></Properties>";

const char CUSTOM_XML[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
    "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"2\" name=\"Client\">"
    "<vt:lpwstr>ACME</vt:lpwstr></property>"
    "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"3\" name=\"Contract No\">"
    "<vt:i4>4711</vt:i4></property>"
    "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"4\" name=\"Approved\">"
    "<vt:bool>true</vt:bool></property></Properties>";

const char META_XML[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" office:version=\"1.3\"><office:meta>"
    "<meta:creation-date>2024-05-06T07:08:09.123000000</meta:creation-date>"
    "<dc:date>2024-05-07T10:00:00.000000000</dc:date><meta:editing-duration>PT1M2S</meta:editing-duration>"
    "<meta:editing-cycles>3</meta:editing-cycles>"
    "<meta:document-statistic meta:table-count=\"0\" meta:image-count=\"0\" meta:object-count=\"0\" "
    "meta:page-count=\"1\" meta:paragraph-count=\"2\" meta:word-count=\"7\" meta:character-count=\"40\"/>"
    "<meta:generator>LibreOffice/7.0.4.2$Linux_X86_64 LibreOffice_project/00$Build-2</meta:generator>"
    "<dc:title>Roadmap</dc:title>"
    "<meta:user-defined meta:name=\"Project\" meta:value-type=\"string\">Apollo</meta:user-defined>"
    "</office:meta></office:document-meta>";

using PropertiesFactory = std::function<std::unique_ptr<cf::DataFilter>()>;

struct PropertiesCase {
  const char* kind;  // the oracle's name for the part
  const char* part;
  PropertiesFactory make;
  const char* expected;  // the metadata of a part read in one call
};

const PropertiesCase PROPERTIES_CASES[] = {
    {"core", CORE_XML, [] { return std::make_unique<cf::OpenXmlPackageCorePropertiesFilter>(SETTINGS); },
     "dc:title = Budget\ndc:subject = \ndc:creator = Ann\ncp:keywords = card 4111 1111 1111 1111\n"
     "cp:lastModifiedBy = Bob Smith\ncp:revision = 2\ndcterms:created = 2024-01-02T03:04:05Z\n"
     "dcterms:modified = 2024-01-03T03:04:05Z\n\n"},
    {"app", APP_XML, [] { return std::make_unique<cf::OpenXmlOfficeExtendedPropertiesFilter>(SETTINGS); },
     "Template = Normal.dotm\nTotalTime = 3\nPages = 2\nWords = 120\nApplication = Microsoft Office Word\n"
     "DocSecurity = 0\nHeadingPairs = Title\n1\nTitlesOfParts = Quarterly Budget\nManager = \n"
     "Company = ACME Corp\nLinksUpToDate = false\nAppVersion = 16.0000"},
    {"custom", CUSTOM_XML, [] { return std::make_unique<cf::OpenXmlOfficeCustomProperties>(SETTINGS); },
     "Client = ACME\nContract No = 4711\nApproved = true"},
    {"meta", META_XML, [] { return std::make_unique<cf::OpenDocumentFormatMetadata>(SETTINGS); },
     "meta:creation-date = 2024-05-06T07:08:09.123000000\ndc:date = 2024-05-07T10:00:00.000000000\n"
     "meta:editing-duration = PT1M2S\nmeta:editing-cycles = 3\nmeta:document-statistic = \n"
     "meta:generator = LibreOffice/7.0.4.2$Linux_X86_64 LibreOffice_project/00$Build-2\n"
     "dc:title = Roadmap\nProject = Apollo\n\n"},
};

// ElementTree's reading of a property part, one "name = value" line per property
// (the texts of nested elements on lines of their own); the cases are separated
// by form feeds.
const char PROPERTIES_ORACLE[] = R"PY(
import sys
import xml.etree.ElementTree as ET

OFFICE = "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}"
META = "{urn:oasis:names:tc:opendocument:xmlns:meta:1.0}"
arguments = sys.argv[1:]
for kind, path in zip(arguments[0::2], arguments[1::2]):
    prefixes = {}
    for _, (prefix, uri) in ET.iterparse(path, events=("start-ns",)):
        prefixes.setdefault(uri, prefix)
    root = ET.parse(path).getroot()
    container = root.find(OFFICE + "meta") if kind == "meta" else root
    for element in container:
        uri, local = element.tag[1:].split("}", 1)
        name = prefixes[uri] + ":" + local if prefixes[uri] else local
        if kind == "custom":
            name = element.get("name")
        elif element.tag == META + "user-defined":
            name = element.get(META + "name")
        texts = [text.strip() for text in element.itertext() if text.strip()]
        print(name + " = " + "\n".join(texts))
    print("\f")
)PY";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

std::string withoutWhiteSpace(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
             text.end());
  return text;
}

struct OrderedRun {
  std::string all;       // metadata and text in the order of the calls
  std::string metadata;  // the output of the calls flagged as metadata
  std::string text;      // the rest
};

// Feeds `part` a chunk at a time, each chunk a run of its own, so that metadata
// and text can be put back in order.
OrderedRun runInOrder(cf::DataFilter& filter, const std::string& part, size_t chunk) {
  OrderedRun result;
  for (size_t offset = 0; offset <= part.size(); offset += chunk) {
    const bool last = offset + chunk >= part.size();
    const std::string piece = part.substr(offset, std::min(chunk, part.size() - offset));
    const FilterRun run = runFilter(filter, piece, std::max<size_t>(piece.size(), 1), 65536, last);
    EXPECT_FALSE(run.stalled);
    EXPECT_EQ(run.failures, 0);
    // A piece fits one call, so it is either metadata or text.
    EXPECT_TRUE(run.metadata.empty() || run.output.empty());
    result.all += run.metadata + run.output;
    result.metadata += run.metadata;
    result.text += run.output;
    if (last) break;
  }
  return result;
}

TEST(PackagePropertiesFilters, WriteOneMetadataLinePerPropertyAsElementTreeReadsThem) {
  qvp_test::TempRoot root;
  std::vector<std::string> arguments = {"-c", PROPERTIES_ORACLE};
  for (const PropertiesCase& test : PROPERTIES_CASES) {
    const std::string path = root.dir() + "/" + test.kind + ".xml";
    filter_test::writeFile(path, test.part);
    arguments.push_back(test.kind);
    arguments.push_back(path);
  }
  const qvp_test::RunResult oracle = qvp_test::runToEnd("/usr/bin/python3", arguments, 30000);
  ASSERT_EQ(oracle.exitCode, 0);
  std::vector<std::string> oracleParts;
  std::istringstream in(oracle.output);
  for (std::string part; std::getline(in, part, '\f');) oracleParts.push_back(part);
  ASSERT_GE(oracleParts.size(), std::size(PROPERTIES_CASES));

  for (size_t i = 0; i < std::size(PROPERTIES_CASES); ++i) {
    const PropertiesCase& test = PROPERTIES_CASES[i];
    const std::vector<std::string> expectedLines = lines(oracleParts[i]);
    ASSERT_FALSE(expectedLines.empty()) << test.kind;
    EXPECT_EQ(lines(test.expected), expectedLines) << test.kind;
    for (size_t chunk : CHUNK_SIZES) {
      std::unique_ptr<cf::DataFilter> filter = test.make();
      const OrderedRun run = runInOrder(*filter, test.part, chunk);
      // Every property name is written by a call that starts an element, so it is
      // always metadata.
      for (const std::string& line : expectedLines) {
        const size_t equals = line.find(" = ");
        if (equals != std::string::npos) {
          EXPECT_NE(run.metadata.find(line.substr(0, equals + 3)), std::string::npos) << test.kind << ": " << line;
        }
      }
      // Small calls drop the white space at their start, so only the bytes of the
      // text are the same at every chunk size.
      EXPECT_EQ(withoutWhiteSpace(run.all), withoutWhiteSpace(oracleParts[i])) << test.kind << ", chunk " << chunk;
      if (chunk >= 4096) {
        EXPECT_EQ(run.metadata, test.expected) << test.kind << ", chunk " << chunk;
        EXPECT_TRUE(run.text.empty()) << test.kind << ", chunk " << chunk;
      }
    }
  }
}

TEST(PackagePropertiesFilters, TextThatContinuesInACallWithoutAnElementIsNotMetadata) {
  const std::string part = CORE_XML;
  const size_t split = part.find("Budget") + 3;
  cf::OpenXmlPackageCorePropertiesFilter filter(SETTINGS);
  const FilterRun head = runFilter(filter, part.substr(0, split), 65536, 65536, false);
  EXPECT_EQ(head.metadata, "dc:title = Bud");
  EXPECT_TRUE(head.output.empty());
  const FilterRun tail = runFilter(filter, "get</dc:title>", 65536);
  EXPECT_EQ(tail.output, "get\n");
  EXPECT_TRUE(tail.metadata.empty());
}

TEST(PackagePropertiesFilters, OnlyTheRootElementsOfTheirPartAreProperties) {
  struct Case {
    const char* name;
    PropertiesFactory make;
    std::string part;
    std::string metadata;
    std::string text;
  };
  const Case cases[] = {
      {"core properties without their root",
       [] { return std::make_unique<cf::OpenXmlPackageCorePropertiesFilter>(SETTINGS); },
       "<dc:title>Budget</dc:title>", "", "Budget"},
      {"core property left empty", [] { return std::make_unique<cf::OpenXmlPackageCorePropertiesFilter>(SETTINGS); },
       "<cp:coreProperties><cp:category/><dc:title>Plan</dc:title></cp:coreProperties>",
       "cp:category = \ndc:title = Plan\n\n", ""},
      {"text after the core properties",
       [] { return std::make_unique<cf::OpenXmlPackageCorePropertiesFilter>(SETTINGS); },
       "<cp:coreProperties><dc:title>Plan</dc:title></cp:coreProperties><x>after</x>", "dc:title = Plan\n\nafter",
       ""},
      {"extended properties without their root",
       [] { return std::make_unique<cf::OpenXmlOfficeExtendedPropertiesFilter>(SETTINGS); },
       "<Pages>2</Pages>", "", "2"},
      {"custom property without a name", [] { return std::make_unique<cf::OpenXmlOfficeCustomProperties>(SETTINGS); },
       "<Properties><property pid=\"2\" name=\"\"><vt:lpwstr>x</vt:lpwstr></property></Properties>", "", "x"},
      {"custom properties closed", [] { return std::make_unique<cf::OpenXmlOfficeCustomProperties>(SETTINGS); },
       "<Properties></Properties><property name=\"Late\"><v>y</v></property>", "", "y"},
      {"user-defined property without a name",
       [] { return std::make_unique<cf::OpenDocumentFormatMetadata>(SETTINGS); },
       "<office:meta><meta:user-defined meta:value-type=\"float\">2.5</meta:user-defined></office:meta>",
       "meta:user-defined = 2.5\n\n", ""},
      {"OpenDocument meta without office:meta",
       [] { return std::make_unique<cf::OpenDocumentFormatMetadata>(SETTINGS); },
       "<office:document-meta><dc:title>T</dc:title></office:document-meta>", "", "T"},
  };
  for (const Case& test : cases) {
    std::unique_ptr<cf::DataFilter> filter = test.make();
    const FilterRun run = runFilter(*filter, test.part, 65536);
    EXPECT_FALSE(run.stalled) << test.name;
    EXPECT_EQ(run.metadata, test.metadata) << test.name;
    EXPECT_EQ(run.output, test.text) << test.name;
  }
}

TEST(PackagePropertiesFilters, KeepToASmallOutput) {
  for (const PropertiesCase& test : PROPERTIES_CASES) {
    for (size_t outSize : {size_t{1}, size_t{5}, size_t{64}}) {
      std::unique_ptr<cf::DataFilter> filter = test.make();
      const FilterRun run = runFilter(*filter, test.part, 4096, outSize);
      EXPECT_FALSE(run.stalled) << test.kind << ", output " << outSize;
      EXPECT_EQ(run.failures, 0) << test.kind << ", output " << outSize;
      EXPECT_FALSE(run.metadata.empty()) << test.kind << ", output " << outSize;
    }
  }
}

}  // namespace
