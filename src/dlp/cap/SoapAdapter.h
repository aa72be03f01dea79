#pragma once

#include <memory>
#include <string>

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

// Switches TinyXML's condensing of white space off for the whole process, so
// that text values (policy texts, keyword lists, device serials) keep their
// blanks and line breaks in every document parsed from then on. Called before
// a reply or any piece of one is parsed: the switch is read at each parse.
void keepTextBlanks();

// Builds SOAP 1.2 request envelopes and parses the server's replies. Requests hold
// one element per call in the body, with one child per parameter. Replies carry
// their data as "item" elements, each with a "key" and a "value" that holds text
// or further items (a nested map or an array); those maps are read only through
// soap_map::Reader (SoapMapReader.h), which takes each value whole or names what
// it cannot read. An element returned here lives until the next parse or the
// destructor.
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

 private:
  std::string nsPrefix_;
  std::unique_ptr<TiXmlDocument> doc_;
};

}  // namespace cf
