#include "src/dlp/cap/OfficeXmlParts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OfficeXmlParts, PackagePartsByExactNameOrPrefix) {
  struct Case {
    const char* name;
    bool part;
  };
  const Case cases[] = {
      {"[Content_Types].xml", true},
      {"word/document.xml", true},
      {"word/document.xml2", false},
      {"xl/worksheets/sheet1.xml", true},
      {"xl/worksheets/sheet", false},  // a prefix needs at least one more character
      {"ppt/slides/slide12.xml", true},
      {"_rels/.rels", true},
      {"Word/document.xml", false},  // case counts
      {"photo.jpg", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.part, cf::isOfficePackagePart(c.name)) << c.name;
  }
}

TEST(OfficeXmlParts, InternalXmlPartsInsideANonXmlContainer) {
  struct Case {
    std::string name;
    const char* mime;
    const char* container;
    bool internal;
  };
  const Case cases[] = {
      {"docProps/core.xml", "application/xml", "application/zip", true},
      {"word/_rels/settings.xml.rels", "application/xml", "application/zip", true},
      {"docProps/core.xml", "text/plain", "application/zip", false},        // not typed as XML
      {"docProps/core.xml", "application/xml", "application/xml", false},  // the container is XML itself
      {"customXml/item1.xml", "application/xml", "application/zip", true},
      {"customXml/item0.xml", "application/xml", "application/zip", false},  // numbers start at 1
      {"customXml/item12345.xml", "application/xml", "application/zip", false},  // too long for the table
      {"xl/charts/chart7.xml", "application/xml", "application/zip", true},
      {"ppt/embeddings/oleObject3.bin", "application/xml", "application/zip", true},
      {"ppt/ink/ink1.xml", "application/xml", "application/zip", true},
      {"ppt/ink/ink1.txt", "application/xml", "application/zip", false},
      {"notes/summary.xml", "application/xml", "application/zip", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.internal, cf::isOfficeXmlFile(c.name.c_str(), c.name.size(), c.mime, c.container))
        << c.name << " " << c.mime << " in " << c.container;
  }
}

}  // namespace
