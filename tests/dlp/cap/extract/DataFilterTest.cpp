#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dlp/cap/extract/IdFilter.h"

namespace {

TEST(DataFilter, ResolvesPackageRelationTargets) {
  const struct {
    const char* source;
    const char* type;
    const char* target;
    const char* expected;
  } cases[] = {
      {"ppt/slides/slide1.xml", "t", "../media/image1.png", "ppt/media/image1.png"},
      {"", "t", "word/document.xml", "word/document.xml"},
      {"a/b/c.xml", "t", "./../x.xml", "a/x.xml"},
      {"a/b/c.xml", "t", "/x.xml", "x.xml"},
      {"a/b/c.xml", "t", "../../../x.xml", "x.xml"},
      {"a/b/c.xml", "t", "./x.xml", "a/b/x.xml"},
      {"c.xml", "t", "../x.xml", "x.xml"},
      {"word/document.xml", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink",
       "../outside/page.html", "../outside/page.html"},
  };
  cf::IdFilter filter(cf::FilterSettings{});
  for (const auto& c : cases) {
    filter.addPackageRelation(c.source, c.type, c.target);
    ASSERT_FALSE(filter.relations().empty());
    EXPECT_EQ(filter.relations().back().target, c.expected) << c.source << " + " << c.target;
    EXPECT_EQ(filter.relations().back().source, c.source);
    EXPECT_EQ(filter.relations().back().type, c.type);
  }
  EXPECT_EQ(filter.relations().size(), sizeof(cases) / sizeof(cases[0]));
}

TEST(DataFilter, FindsTheFirstRelationshipRegisteredForATarget) {
  cf::IdFilter filter(cf::FilterSettings{});
  filter.addPackageRelation("word/document.xml", "first", "media/a.png");
  filter.addPackageRelation("", "other", "word/b.xml");
  // Another source and spelling that resolve to the same part come later.
  filter.addPackageRelation("", "second", "/word/media/a.png");
  filter.addPackageRelation("word/sub/x.xml", "third", "../media/a.png");
  ASSERT_EQ(filter.relations().size(), 4u);

  const struct {
    const char* target;
    const char* type;
  } cases[] = {
      {"word/media/a.png", "first"},
      {"word/b.xml", "other"},
      {"media/a.png", nullptr},
      {"/word/media/a.png", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const cf::PackageRelationTriple* relation = filter.relationTo(c.target);
    if (c.type == nullptr) {
      EXPECT_EQ(relation, nullptr) << c.target;
      continue;
    }
    ASSERT_NE(relation, nullptr) << c.target;
    EXPECT_EQ(relation->type, c.type) << c.target;
    EXPECT_EQ(relation->target, c.target);
  }
}

TEST(DataFilter, SetsAndClearsTheItemName) {
  cf::IdFilter filter(cf::FilterSettings{});
  filter.setItemName("member.txtXYZ", 10);
  EXPECT_EQ(filter.itemName(), "member.txt");
  filter.setItemName("ignored", 0);
  EXPECT_EQ(filter.itemName(), "");
  filter.setItemName("x", 1);
  filter.setItemName(nullptr, 5);
  EXPECT_EQ(filter.itemName(), "");
}

TEST(DataFilter, LooksUpTheStringTableWithAFallback) {
  cf::IdFilter filter(cf::FilterSettings{});
  filter.setStringTable({"zero", "one"});
  EXPECT_EQ(filter.stringTableLookup(1, "none"), "one");
  EXPECT_EQ(filter.stringTableLookup(2, "none"), "none");
  EXPECT_EQ(filter.makeChildFilter("abcd", 4, "text/plain", "x", cf::FilterSettings{}, nullptr), nullptr);
}

}  // namespace
