#pragma once
// The PDF kit's test surface. Product code never includes this.

namespace pdflib {
namespace test {

// On: each of the kit's readers opens a document's file by its name and reads it
// on its own, and page text goes through wide characters on its way to UTF-8.
// Off (the default): the file is mapped once for both readers and page text stays
// UTF-8. Tests compare the kit's answers both ways; the setting is process-wide.
void setReadsThroughFiles(bool on);

}  // namespace test
}  // namespace pdflib
