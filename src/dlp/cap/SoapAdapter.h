#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/XmlShape.h"
#include "src/util/NonCopyable.h"

class TiXmlDocument;
class TiXmlElement;

namespace cf {

// Parses outside XML text (server replies, stored policy files, rule packs) into
// `document`; every TinyXML parse of such text goes through here. A text whose
// shape passes the limits of XmlShapeLimits (depth, attributes of an element,
// nodes) is refused before TinyXML sees it, with an ERROR naming `source` (e.g.
// "Reply to Ping"): TinyXML's own recursion and attribute checks would otherwise
// let a few kilobytes end the process or hold it for minutes. TinyXML steps over
// a UTF-8 sequence by the length its lead byte announces, so a text that ends
// inside a sequence would let it read past the text's end. It is therefore handed
// a copy followed by NUL bytes, at least as many as a step can overshoot. A parse
// error is logged at ERROR; false then, with `document` in error.
bool parseXmlText(TiXmlDocument& document, const std::string& text, const char* source = "XML text");
// As above, for a piece of a larger text, read in the encoding in force where the
// piece stood (XmlShape::rootEncoding of the larger text).
bool parseXmlText(TiXmlDocument& document, const std::string& text, const char* source, XmlTextEncoding encoding);

// Builds SOAP 1.2 request envelopes and reads the key/value item maps of the
// server's replies. Requests hold one element per call in the body, with one child
// per parameter. Replies carry their data as "item" elements, each with a "key" and
// a "value" that holds text or further items (a nested map or an array).
//
// The map readers are static: they walk elements of any document and use nothing
// of the adapter. An element they return lives as long as the document it belongs
// to (for the adapter's own document: until the next parse or the destructor).
class SoapAdapter : qvp::NonCopyable {
 public:
  // `nsPrefix` is put before the names of the elements added by addElement.
  // Starts with the empty request envelope: declaration, "soap:Envelope" and its
  // "soap:Body".
  explicit SoapAdapter(const std::string& nsPrefix);
  ~SoapAdapter();

  // Appends an element named "<nsPrefix>:<name>" as the last child of `parent`, or
  // of the body when `parent` is null, and returns it. `text` becomes its content
  // when it is non-empty, valid UTF-8; otherwise the element stays empty. Null when
  // `parent` is null and the document has no body.
  TiXmlElement* addElement(const std::string& name, const char* text, TiXmlElement* parent);

  // `out` becomes the document on one line, without indentation; empty when there
  // is no document.
  void toString(std::string& out) const;

  // Replaces the document by `xml` parsed (parseXmlText, which names `source` when
  // it refuses the text). Switches the parser's white-space condensing off for
  // the whole process first, so text values keep their blanks and line breaks
  // here and in every document parsed later. On an XML error the adapter is left
  // without a document and the result is false.
  bool parse(const std::string& xml, const char* source = "XML text");

  // The element that holds the reply map of `function`: root / first child
  // element / "ns1:<function>Response" / "return". Null when a step is missing.
  // Its map is read with soap_map::Reader, which takes it whole or names what
  // it cannot read.
  TiXmlElement* returnOf(const std::string& function) const;
  // The first "item" of the reply map of `function`, below returnOf(function).
  // Null when a step is missing.
  TiXmlElement* getReturnMapForFunction(const std::string& function) const;

  // The readers below search `item` and its following sibling elements named
  // "item" for the first whose "key" text equals `key` exactly; the "value" child
  // of that item is the value. The entries of a value are its first child element
  // named "item" and every sibling element after it. A null `item` finds nothing.

  // The value element of `key`; null when no item matches or it has no value.
  static TiXmlElement* getSoapMapItem(TiXmlElement* item, const std::string& key);
  // Whether an item matches `key`, with or without its value.
  static bool hasMapItem(TiXmlElement* item, const std::string& key);

  // `out` = the text of the value of `key`. False, with `out` empty, when the first
  // matching item has no value or a value without text.
  static bool getMapItemText(TiXmlElement* item, const std::string& key, std::string& out);

  // `out` = the entries of the map `key` that have a key text, by key (a later
  // duplicate wins), each with its "value" element or null. False when `key` has
  // no value; `out` is emptied in any case.
  static bool getMapItemMap(TiXmlElement* item, const std::string& key,
                            std::map<std::string, TiXmlElement*>& out);
  // As above, as pairs in document order with duplicates kept.
  static bool getMapItemMap(TiXmlElement* item, const std::string& key,
                            std::vector<std::pair<std::string, TiXmlElement*>>& out);
  // As above, with the text of each "value" (empty when missing), APPENDED to `out`,
  // which is never emptied.
  static bool getMapItemMap(TiXmlElement* item, const std::string& key,
                            std::vector<std::pair<std::string, std::string>>& out);

  // `out` = the items of `parent` (its first child element named "item" and every
  // sibling element after it) that have a key text, by key, each with its "value"
  // element or null; a later duplicate wins. Empty for a null `parent`.
  static void enumerateMapItems(TiXmlElement* parent, std::map<std::string, TiXmlElement*>& out);

 private:
  std::string nsPrefix_;
  std::unique_ptr<TiXmlDocument> doc_;
};

}  // namespace cf
