#pragma once

#include <cstddef>
#include <string>

namespace cf {

// Names of the internal parts of an Office Open XML package. Such parts are the
// document's own plumbing, so they never count as embedded files whose type could
// be blocked.

// True for a package part that carries the document's structure ("word/document.xml",
// "xl/worksheets/sheet1.xml", ...), whatever its detected type.
bool isOfficePackagePart(const std::string& leafName);

// True for one of the other internal parts (properties, relations, themes, charts,
// numbered parts ...), detected as "application/xml" inside a container that is not
// itself XML. `length` is the name's length.
bool isOfficeXmlFile(const char* name, size_t length, const std::string& mimeType,
                     const std::string& originalMimeType);

}  // namespace cf
