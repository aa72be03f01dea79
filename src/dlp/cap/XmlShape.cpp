#include "src/dlp/cap/XmlShape.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace cf {

namespace {

// Where the parser's own reading would hold a null pointer: it gave up.
constexpr size_t GAVE_UP = static_cast<size_t>(-1);

// The markup that opens a node, as the parser tells them apart.
enum class NodeKind { DECLARATION, COMMENT, CDATA, UNKNOWN_MARKUP, ELEMENT };

// One element whose content is being read.
struct OpenElement {
  size_t nameStart;
  size_t nameLength;
  size_t contentStart;
};

// The parser's reading, step for step, with its positions as offsets. Each
// member mirrors the parser routine it is named after; the comments say where
// the parser's behaviour is less than obvious, because the shape of what it
// builds follows from exactly these steps.
class ShapeReader {
 public:
  ShapeReader(const char* text, size_t size, const XmlShapeLimits& limits, XmlElementObserver* observer,
              XmlTextEncoding encoding)
      : text_(text), size_(size), limits_(limits), observer_(observer), encoding_(encoding) {}

  XmlShape read() {
    readDocument();
    return shape_;
  }

 private:
  // The text is followed by NUL bytes, as the parser sees it.
  unsigned char at(size_t p) const { return p < size_ ? static_cast<unsigned char>(text_[p]) : 0; }
  bool atEnd(size_t p) const { return p == GAVE_UP || at(p) == 0; }

  static bool isWhiteSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  static bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  // Bytes from 127 on count as letters, whatever the encoding.
  static bool isNameStart(unsigned char c) { return c >= 127 || isAsciiLetter(c) || c == '_'; }
  static bool isNameByte(unsigned char c) {
    return c >= 127 || isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':';
  }
  static unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

  bool stopped() const { return shape_.refusal != XmlShapeRefusal::NONE || shape_.malformed; }
  void refuse(XmlShapeRefusal refusal) {
    if (shape_.refusal == XmlShapeRefusal::NONE) shape_.refusal = refusal;
  }
  void countNode() {
    if (++shape_.nodes > limits_.nodes) refuse(XmlShapeRefusal::TOO_MANY_NODES);
  }

  // In UTF-8 the byte-order marks count as blanks.
  size_t skipWhiteSpace(size_t p) const {
    if (atEnd(p)) return GAVE_UP;
    while (at(p) != 0) {
      if (encoding_ == XmlTextEncoding::UTF8 && at(p) == 0xEF &&
          ((at(p + 1) == 0xBB && at(p + 2) == 0xBF) || (at(p + 1) == 0xBF && (at(p + 2) == 0xBE || at(p + 2) == 0xBF)))) {
        p += 3;
        continue;
      }
      if (!isWhiteSpace(at(p))) break;
      ++p;
    }
    return p;
  }

  bool stringEqual(size_t p, const char* tag, bool ignoreCase) const {
    if (atEnd(p)) return false;
    for (; *tag != '\0'; ++tag, ++p) {
      const unsigned char c = at(p);
      const unsigned char wanted = static_cast<unsigned char>(*tag);
      if (c == 0 || (ignoreCase ? lower(c) != lower(wanted) : c != wanted)) return false;
    }
    return true;
  }

  // The first ';' from `p` on before the text's terminating NUL, or GAVE_UP.
  size_t findSemicolon(size_t p) const {
    for (; at(p) != 0; ++p) {
      if (at(p) == ';') return p;
    }
    return GAVE_UP;
  }

  // An entity at `p`; appends what it stands for to `out` (when given) the way
  // the parser does outside UTF-8: a character reference as its low byte, an
  // unknown '&' as nothing.
  size_t getEntity(size_t p, std::string* out) const {
    if (at(p + 1) == '#' && at(p + 2) != 0) {
      const bool hexadecimal = at(p + 2) == 'x';
      if (hexadecimal && at(p + 3) == 0) return GAVE_UP;
      const size_t semicolon = findSemicolon(hexadecimal ? p + 3 : p + 2);
      if (semicolon == GAVE_UP) return GAVE_UP;
      // Read back from the ';' to the 'x' or '#': only digits may stand between.
      const unsigned char stop = hexadecimal ? 'x' : '#';
      std::uint64_t ucs = 0;
      std::uint64_t multiplier = 1;
      for (size_t q = semicolon - 1; at(q) != stop; --q) {
        const unsigned char c = at(q);
        std::uint64_t digit = 0;
        if (c >= '0' && c <= '9') {
          digit = c - '0';
        } else if (hexadecimal && c >= 'a' && c <= 'f') {
          digit = c - 'a' + 10;
        } else if (hexadecimal && c >= 'A' && c <= 'F') {
          digit = c - 'A' + 10;
        } else {
          return GAVE_UP;
        }
        ucs += multiplier * digit;
        multiplier *= hexadecimal ? 16 : 10;
      }
      if (out != nullptr) out->push_back(static_cast<char>(ucs));
      return semicolon + 1;
    }
    static const struct {
      const char* text;
      char value;
    } NAMED[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& entity : NAMED) {
      if (stringEqual(p, entity.text, false)) {
        if (out != nullptr) out->push_back(entity.value);
        return p + std::strlen(entity.text);
      }
    }
    return p + 1;
  }

  // One character of text. In UTF-8 a lead byte takes the bytes it announces
  // along, whatever they are (a '<' or a quote among them included).
  size_t getChar(size_t p, std::string* out) const {
    const int length = encoding_ == XmlTextEncoding::UTF8 ? TiXmlBase::utf8ByteTable[at(p)] : 1;
    if (length == 1) {
      if (at(p) == '&') return getEntity(p, out);
      if (out != nullptr) out->push_back(static_cast<char>(at(p)));
      return p + 1;
    }
    if (length == 0) return GAVE_UP;
    return p + static_cast<size_t>(length);
  }

  // Text up to `endTag`, which is stepped over; GAVE_UP when the text ends first
  // or right after it.
  size_t readText(size_t p, const char* endTag, std::string* out) const {
    const unsigned char first = static_cast<unsigned char>(endTag[0]);
    while (!atEnd(p) && !stringEqual(p, endTag, false)) {
      // A run of plain ASCII (no '&', no start of the end tag) is one character
      // a byte in every encoding: stepped over at once when nothing is kept.
      if (out == nullptr) {
        const size_t runStart = p;
        while (p < size_) {
          const unsigned char c = static_cast<unsigned char>(text_[p]);
          if (c == 0 || c >= 0x80 || c == '&' || c == first) break;
          ++p;
        }
        if (p != runStart) continue;
      }
      p = getChar(p, out);
    }
    if (!atEnd(p)) p += std::strlen(endTag);
    return atEnd(p) ? GAVE_UP : p;
  }

  // A name: its end, or GAVE_UP when `p` starts none.
  size_t readName(size_t p) const {
    if (atEnd(p) || !isNameStart(at(p))) return GAVE_UP;
    while (at(p) != 0 && isNameByte(at(p))) ++p;
    return p;
  }

  NodeKind identify(size_t p) const {
    if (stringEqual(p, "<?xml", true)) return NodeKind::DECLARATION;
    if (stringEqual(p, "<!--", false)) return NodeKind::COMMENT;
    if (stringEqual(p, "<![CDATA[", false)) return NodeKind::CDATA;
    if (stringEqual(p, "<!", false)) return NodeKind::UNKNOWN_MARKUP;
    if (isNameStart(at(p + 1))) return NodeKind::ELEMENT;
    return NodeKind::UNKNOWN_MARKUP;
  }

  // An attribute "name=value" (the value quoted or not); its name's place in
  // `name`, its value in `value` when given.
  size_t parseAttribute(size_t p, std::pair<size_t, size_t>* name, std::string* value) const {
    p = skipWhiteSpace(p);
    if (atEnd(p)) return GAVE_UP;
    const size_t nameStart = p;
    p = readName(p);
    if (atEnd(p)) return GAVE_UP;
    if (name != nullptr) *name = {nameStart, p - nameStart};
    p = skipWhiteSpace(p);
    if (atEnd(p) || at(p) != '=') return GAVE_UP;
    p = skipWhiteSpace(p + 1);
    if (atEnd(p)) return GAVE_UP;
    if (at(p) == '\'' || at(p) == '"') {
      const char quote[2] = {static_cast<char>(at(p)), '\0'};
      return readText(p + 1, quote, value);
    }
    // Unquoted: up to a blank, '/' or '>'; a quote inside is an error.
    while (!atEnd(p) && !isWhiteSpace(at(p)) && at(p) != '/' && at(p) != '>') {
      if (at(p) == '\'' || at(p) == '"') return GAVE_UP;
      if (value != nullptr) value->push_back(static_cast<char>(at(p)));
      ++p;
    }
    return p;
  }

  // "<?xml ...>": version, encoding and standalone are read as attributes (a
  // quoted '>' does not end it); anything else is stepped over up to a blank or
  // '>'. The encoding's value goes to `encodingName`.
  size_t parseDeclaration(size_t p, std::string& encodingName) const {
    p += 5;
    while (!atEnd(p)) {
      if (at(p) == '>') return p + 1;
      p = skipWhiteSpace(p);
      if (stringEqual(p, "version", true) || stringEqual(p, "standalone", true)) {
        p = parseAttribute(p, nullptr, nullptr);
      } else if (stringEqual(p, "encoding", true)) {
        encodingName.clear();
        // Only an unsettled encoding is decided by it; it is read as such.
        p = parseAttribute(p, nullptr, encoding_ == XmlTextEncoding::UNKNOWN ? &encodingName : nullptr);
      } else {
        while (!atEnd(p) && at(p) != '>' && !isWhiteSpace(at(p))) ++p;
      }
    }
    return GAVE_UP;
  }

  static XmlTextEncoding encodingNamed(std::string name) {
    // The parser reads the name as a C string.
    name.resize(std::strlen(name.c_str()));
    const auto startsWith = [&name](const char* prefix) {
      for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= name.size() || lower(static_cast<unsigned char>(name[i])) != lower(prefix[i])) return false;
      }
      return true;
    };
    if (name.empty() || startsWith("utf-8") || startsWith("utf8")) return XmlTextEncoding::UTF8;
    return XmlTextEncoding::LEGACY;
  }

  size_t parseComment(size_t p) const {
    p += 4;
    while (!atEnd(p) && !stringEqual(p, "-->", false)) ++p;
    if (!atEnd(p)) p += 3;
    return p;
  }

  size_t parseCdata(size_t p) const {
    p += 9;
    while (!atEnd(p) && !stringEqual(p, "]]>", false)) ++p;
    return readText(p, "]]>", nullptr);
  }

  size_t parseUnknownMarkup(size_t p) const {
    ++p;
    while (!atEnd(p) && at(p) != '>') ++p;
    return at(p) == '>' ? p + 1 : p;
  }

  // A text node: up to the next '<', which it leaves for the caller.
  size_t parseText(size_t p) const {
    p = readText(p, "<", nullptr);
    return atEnd(p) ? GAVE_UP : p - 1;
  }

  // The start tag of an element at `p`, with its attributes. Returns where its
  // content begins, or for "<name/>" where the element ends (`empty` set);
  // GAVE_UP on an error or a passed limit.
  size_t parseStartTag(size_t p, OpenElement& element, bool& empty) {
    empty = false;
    const size_t depth = open_.size() + 1;
    countNode();
    ++shape_.elements;
    if (depth > shape_.deepest) shape_.deepest = depth;
    if (depth > limits_.depth) refuse(XmlShapeRefusal::TOO_DEEP);
    if (stopped()) return GAVE_UP;
    p = skipWhiteSpace(p + 1);
    const size_t nameStart = p;
    p = readName(p);
    if (atEnd(p)) return GAVE_UP;
    element.nameStart = nameStart;
    element.nameLength = p - nameStart;
    attributeNames_.clear();
    while (!atEnd(p)) {
      p = skipWhiteSpace(p);
      if (atEnd(p)) return GAVE_UP;
      if (at(p) == '/') {
        if (at(p + 1) != '>') return GAVE_UP;
        empty = true;
        return p + 2;
      }
      if (at(p) == '>') return p + 1;
      std::pair<size_t, size_t> name;
      p = parseAttribute(p, &name, nullptr);
      if (atEnd(p)) return GAVE_UP;
      for (const auto& earlier : attributeNames_) {
        if (earlier.second == name.second && std::memcmp(text_ + earlier.first, text_ + name.first, name.second) == 0) {
          return GAVE_UP;  // the same attribute twice
        }
      }
      attributeNames_.push_back(name);
      if (attributeNames_.size() > shape_.mostAttributes) shape_.mostAttributes = attributeNames_.size();
      if (attributeNames_.size() > limits_.attributesPerElement) refuse(XmlShapeRefusal::TOO_MANY_ATTRIBUTES);
      countNode();
      if (stopped()) return GAVE_UP;
    }
    return p;
  }

  // A node other than an element: where it ends, or GAVE_UP.
  size_t parseOther(NodeKind kind, size_t p, std::string& encodingName) {
    countNode();
    if (stopped()) return GAVE_UP;
    switch (kind) {
      case NodeKind::DECLARATION:
        return parseDeclaration(p, encodingName);
      case NodeKind::COMMENT:
        return parseComment(p);
      case NodeKind::CDATA:
        return parseCdata(p);
      case NodeKind::UNKNOWN_MARKUP:
      case NodeKind::ELEMENT:
        break;
    }
    return parseUnknownMarkup(p);
  }

  // The end tag of the innermost open element at `p` ("</name", blanks, '>').
  size_t parseEndTag(size_t p) const {
    const OpenElement& element = open_.back();
    if (at(p) != '<' || at(p + 1) != '/') return GAVE_UP;
    for (size_t i = 0; i < element.nameLength; ++i) {
      if (at(p + 2 + i) != static_cast<unsigned char>(text_[element.nameStart + i])) return GAVE_UP;
    }
    p = skipWhiteSpace(p + 2 + element.nameLength);
    if (atEnd(p) || at(p) != '>') return GAVE_UP;
    return p + 1;
  }

  // The start tag at `p` of an element inside the open ones: an element written
  // "<name/>" ends there, any other is opened. Where its content (or what follows
  // it) begins, or GAVE_UP.
  size_t startElement(size_t p) {
    OpenElement element{};
    bool empty = false;
    const size_t tagStart = p;
    p = parseStartTag(p, element, empty);
    if (p == GAVE_UP) return GAVE_UP;
    if (observer_ != nullptr) {
      observer_->elementStarted(open_.size() + 1, text_ + element.nameStart, element.nameLength, tagStart);
      if (empty) observer_->elementEnded(open_.size() + 1, p, p, p);
    }
    if (!empty) {
      element.contentStart = p;
      open_.push_back(element);
    }
    return p;
  }

  // Reads the element whose start tag begins at `p`, everything nested in it
  // included, with a stack of open elements instead of the parser's recursion.
  // Returns where it ends, or GAVE_UP (the text is then malformed, or refused).
  size_t readElement(size_t p) {
    p = startElement(p);
    std::string ignored;
    while (p != GAVE_UP && !open_.empty()) {
      // The content of the innermost open element, up to its end tag.
      p = skipWhiteSpace(p);
      while (!atEnd(p)) {
        if (at(p) != '<') {
          countNode();
          if (stopped()) return GAVE_UP;
          p = parseText(p);
        } else if (stringEqual(p, "</", false)) {
          break;
        } else {
          const NodeKind kind = identify(p);
          p = kind == NodeKind::ELEMENT ? startElement(p) : parseOther(kind, p, ignored);
          if (stopped()) return GAVE_UP;
        }
        p = skipWhiteSpace(p);
      }
      if (atEnd(p)) return GAVE_UP;
      const size_t contentEnd = p;
      p = parseEndTag(p);
      if (p == GAVE_UP) return GAVE_UP;
      if (observer_ != nullptr) observer_->elementEnded(open_.size(), open_.back().contentStart, contentEnd, p);
      open_.pop_back();
    }
    return p;
  }

  void readDocument() {
    if (at(0) == 0) {
      shape_.malformed = true;
      return;
    }
    if (encoding_ == XmlTextEncoding::UNKNOWN && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
      encoding_ = XmlTextEncoding::UTF8;
    }
    size_t p = skipWhiteSpace(0);
    bool anyNode = false;
    bool rootSeen = false;
    // Up to the first byte that opens no markup: the rest is not read at all.
    while (!atEnd(p) && at(p) == '<') {
      anyNode = true;
      const NodeKind kind = identify(p);
      std::string encodingName;
      if (kind == NodeKind::ELEMENT) {
        if (!rootSeen) shape_.rootEncoding = encoding_;
        rootSeen = true;
        p = readElement(p);
        if (p == GAVE_UP) {
          if (shape_.refusal == XmlShapeRefusal::NONE) shape_.malformed = true;
          return;
        }
      } else {
        p = parseOther(kind, p, encodingName);
        if (stopped()) return;
        // A declaration or a character-data section that ends the text too early
        // ends the reading without an error.
        if (p == GAVE_UP) break;
        if (kind == NodeKind::DECLARATION && encoding_ == XmlTextEncoding::UNKNOWN) {
          encoding_ = encodingNamed(encodingName);
        }
      }
      p = skipWhiteSpace(p);
    }
    if (!anyNode) shape_.malformed = true;
  }

  const char* const text_;
  const size_t size_;
  const XmlShapeLimits& limits_;
  XmlElementObserver* const observer_;

  XmlTextEncoding encoding_;
  std::vector<OpenElement> open_;
  std::vector<std::pair<size_t, size_t>> attributeNames_;
  XmlShape shape_;
};

}  // namespace

XmlShape measureXmlShape(const char* text, size_t size, const XmlShapeLimits& limits, XmlElementObserver* observer,
                         XmlTextEncoding encoding) {
  return ShapeReader(text, size, limits, observer, encoding).read();
}

std::string describeRefusal(XmlShapeRefusal refusal, const XmlShapeLimits& limits) {
  switch (refusal) {
    case XmlShapeRefusal::NONE:
      break;
    case XmlShapeRefusal::TOO_DEEP:
      return "elements nested deeper than " + std::to_string(limits.depth);
    case XmlShapeRefusal::TOO_MANY_ATTRIBUTES:
      return "an element with more than " + std::to_string(limits.attributesPerElement) + " attributes";
    case XmlShapeRefusal::TOO_MANY_NODES:
      return "more than " + std::to_string(limits.nodes) + " nodes and attributes";
  }
  return std::string();
}

}  // namespace cf
