#pragma once

#include <cstddef>
#include <string>

namespace cf {

// How far outside XML text may go before it is parsed into a document. The
// document parser recurses once per element level (parsing and freeing), checks
// each attribute against every earlier one of its element, and spends a hundred
// bytes and more on every node: a text of a few kilobytes could otherwise end
// the process, and one of a few megabytes hold a thread for minutes.
struct XmlShapeLimits {
  // Elements open inside one another, the outermost counting 1.
  size_t depth = 256;
  // Attributes of one element.
  size_t attributesPerElement = 32;
  // Nodes (elements, texts, comments and the like) and attributes of the whole
  // text together.
  size_t nodes = 4u << 20;
};

// Which limit a text passed, if any.
enum class XmlShapeRefusal { NONE, TOO_DEEP, TOO_MANY_ATTRIBUTES, TOO_MANY_NODES };

// The text encoding the document parser works in at some point of a text: it
// starts unknown (or UTF-8 after a byte-order mark) and is settled by the first
// XML declaration at the top level. In UTF-8 a lead byte carries the bytes it
// announces, whatever they are.
enum class XmlTextEncoding { UNKNOWN, UTF8, LEGACY };

// What the document parser meets when it reads a text, up to where it stops:
// the text's end, the first byte after the top level that is no markup, or its
// first error.
struct XmlShape {
  XmlShapeRefusal refusal = XmlShapeRefusal::NONE;
  // The parser would report an error (meaningful when nothing was refused).
  bool malformed = false;
  size_t deepest = 0;
  // Nodes and attributes, counted as the limit counts them; every run of text
  // counts, also one of blanks that the parser drops.
  size_t nodes = 0;
  size_t elements = 0;
  size_t mostAttributes = 0;
  // The encoding in force inside the first top-level element.
  XmlTextEncoding rootEncoding = XmlTextEncoding::UNKNOWN;
};

// Told about each element as the reading passes it, in document order. Offsets
// are byte positions in the text.
class XmlElementObserver {
 public:
  virtual ~XmlElementObserver() = default;
  // The start tag of an element at `depth` (1 for a top-level one) begins at
  // `tagStart`; its name is `name`.
  virtual void elementStarted(size_t depth, const char* name, size_t nameLength, size_t tagStart) = 0;
  // The element ends: its content spans [contentStart, contentEnd) (empty for an
  // element written as "<name/>"), and the element itself ends before `tagEnd`.
  virtual void elementEnded(size_t depth, size_t contentStart, size_t contentEnd, size_t tagEnd) = 0;
};

// Reads `text` the way the document parser (TinyXML) would, without building
// anything, and stops at the first limit it passes. Time is linear in the text's
// size and memory bounded by the depth limit. The parser sees the text up to
// the NUL bytes that follow it; so does this reading.
// `encoding` is the one the parser is told to start in (UNKNOWN: it finds out).
XmlShape measureXmlShape(const char* text, size_t size, const XmlShapeLimits& limits,
                         XmlElementObserver* observer = nullptr, XmlTextEncoding encoding = XmlTextEncoding::UNKNOWN);
inline XmlShape measureXmlShape(const std::string& text, const XmlShapeLimits& limits,
                                XmlElementObserver* observer = nullptr,
                                XmlTextEncoding encoding = XmlTextEncoding::UNKNOWN) {
  return measureXmlShape(text.data(), text.size(), limits, observer, encoding);
}

// The limit in words, for a log line: "elements nested deeper than 256" and the
// like; empty for NONE.
std::string describeRefusal(XmlShapeRefusal refusal, const XmlShapeLimits& limits);

}  // namespace cf
