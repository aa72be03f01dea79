#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/dlp/cap/extract/DataFilter.h"

namespace cf {

// Markers of markup content at the start of a text.
extern const char HTML_MAGIC1[];  // "<!DOCTYPE html"
extern const char HTML_MAGIC2[];  // "<html xmlns"
extern const char XML_MAGIC[];    // "<?xml version="

// A streaming tokenizer for XML and HTML: the text between tags comes out with
// each run of white space collapsed to its first byte, and two hooks see every
// start and end tag with its name and attributes, so subclasses can add
// separators, write "name = value" lines or switch the text off. Not a validating
// parser: entities stay as written, CDATA is not recognised and anything between
// '<' and '>' is one tag (a quoted value may hold a '>'; a value without quotes
// ends at white space).
class XmlDataFilter : public DataFilter {
 public:
  explicit XmlDataFilter(const FilterSettings& settings);

  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;
  int finalUpdate(char* out, size_t outSize, FilterChainState& state) override;

  // The value of the first attribute of the current tag named `name`; false, with
  // `value` empty, when the tag has none.
  bool getAttributeValue(const char* name, std::string& value);

 protected:
  // At the '>' of a start tag. A hook may write into [outStart, outStart + outSize)
  // at `outCursor` and set flags in `state`.
  virtual void startElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state,
                            bool selfClosing);
  // At the '>' of a tag whose name begins with '/'.
  virtual void endElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state);

  // Helpers of the subclasses' hooks.

  // The tag's name after its first ':', without a leading or trailing '/'.
  static std::string localName(const std::string& tag);
  // The same, as a view into `tag`.
  static std::string_view localNameView(const std::string& tag);
  // A tag opens an element unless its name begins with '/'.
  static bool opens(const std::string& tag) { return tag.empty() || tag[0] != '/'; }
  // Writes `separator` when there is room, something was written in this call
  // and the last byte written is not `separator`.
  static void addSeparator(const char* outStart, size_t outSize, char*& outCursor, char separator);
  // Writes '\n' when there is room, something was written in this call and the
  // last byte written is not white space.
  static void startLine(const char* outStart, size_t outSize, char*& outCursor);
  // Writes as much of `text` as there is room for.
  static void writeText(const char* outStart, size_t outSize, char*& outCursor, const std::string& text);

  // 0 before the first call, 1 inside a tag, 2 in text.
  std::uint32_t markupState_ = 0;
  // Inside a tag: 0 name, 1 attributes, 2 comment, 3 DOCTYPE, 4 DOCTYPE subset.
  std::uint32_t tagState_ = 0;
  // With a leading '/' for end tags; "br/" for "<br/>".
  std::string tagName_;
  // "name=value" per attribute, without quotes.
  std::vector<std::string> attributes_;
  // Text is not written while set.
  bool suppressText_ = false;
  // The tag ended with "/>" after an attribute value.
  bool selfClosing_ = false;
  // Set by filters of markup that may be in any charset (HTML pages, XML files):
  // the first bytes choose a decoder (Byte-order mark, declared or detected
  // charset) and the text is tokenized in UTF-8. Parts of Office packages are
  // UTF-8 and are read as they are.
  bool decodesCharset_ = false;

 private:
  // Where the reading of the current attribute stands, so that a tag may straddle
  // two calls.
  enum class AttributeState : std::uint8_t { START, NAME, BEFORE_VALUE, QUOTED_VALUE, UNQUOTED_VALUE, AFTER_VALUE };

  // Consumes bytes of the current tag up to (not including) a '>' that ends it.
  void readTag(const char*& in, const char* end);
  void readAttributes(const char*& in, const char* end);
  // Appends to the tag's name or current attribute while the tag is under its
  // byte budget, so that a tag that never ends cannot take unbounded memory.
  void keep(std::string& target, const char* begin, size_t count);
  void beginTag();
  // At the '>' that ends the current tag.
  void endTag(char* out, size_t outSize, char*& outCursor, FilterChainState& state);

  // Tokenizes [cursor, end) into out from `o`, stopping with `cursor` at the
  // first text byte the output has no room for.
  void tokenize(const char*& cursor, const char* end, char* out, size_t outSize, char*& o, FilterChainState& state);
  int decodeAndTokenize(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state);
  // Tokenizes the decoded text not read yet; false when the output filled first.
  bool takeDecoded(char* out, size_t outSize, char*& o, FilterChainState& state);

  // Null when the text is read as UTF-8.
  std::unique_ptr<DataFilter> decoder_;
  std::string decoded_;
  size_t decodedAt_ = 0;
  bool decodedAny_ = false;

  AttributeState attributeState_ = AttributeState::START;
  // The white space after the tag's name was read and the next byte decides
  // between a '/' of the name and the attributes.
  bool nameEnded_ = false;
  // The last byte skipped after an attribute value was '/'.
  bool slashAfterValue_ = false;
  // Bytes of the current tag kept in tagName_ and attributes_.
  size_t tagBytes_ = 0;
  // The strings of earlier tags' attributes, reused for their buffers.
  std::vector<std::string> spareAttributes_;
};

// True when the first bytes (at most 2,048 looked at) are markup: an XML
// declaration, an HTML document, or, for some MIME types, a first tag that names
// a namespace.
bool isSgmlContent(const char* data, size_t len, const char* mime);

// True for an Exchange Web Services response that carries a MimeContent element.
bool isValidHttpsMailContent(const char* data, size_t len);
// The first half of that test, on the beginning of such a response only: long
// enough, and its types namespace within the first 511 bytes.
bool beginsAsHttpsMailContent(const char* data, size_t len);

}  // namespace cf
