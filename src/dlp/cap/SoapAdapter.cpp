#include "src/dlp/cap/SoapAdapter.h"

#include <tinyxml.h>

#include <cstring>

#include "src/dlp/cap/XmlShape.h"
#include "src/util/Logger.h"
#include "src/util/StringUtils.h"

namespace cf {

namespace {

const char SOAP_12_ENVELOPE_NAMESPACE[] = "http://www.w3.org/2003/05/soap-envelope";

// A lead byte announces at most four bytes, so a step from the text's last byte
// ends at most three bytes past it; the fourth NUL keeps it terminated there too.
constexpr size_t XML_TEXT_NUL_PADDING = 4;

TiXmlEncoding parserEncoding(XmlTextEncoding encoding) {
  switch (encoding) {
    case XmlTextEncoding::UTF8:
      return TIXML_ENCODING_UTF8;
    case XmlTextEncoding::LEGACY:
      return TIXML_ENCODING_LEGACY;
    case XmlTextEncoding::UNKNOWN:
      break;
  }
  return TIXML_ENCODING_UNKNOWN;
}

}  // namespace

bool parseXmlText(TiXmlDocument& document, const std::string& text, const char* source) {
  return parseXmlText(document, text, source, XmlTextEncoding::UNKNOWN);
}

bool parseXmlText(TiXmlDocument& document, const std::string& text, const char* source, XmlTextEncoding encoding) {
  const XmlShapeLimits limits;
  const XmlShape shape = measureXmlShape(text, limits, nullptr, encoding);
  if (shape.refusal != XmlShapeRefusal::NONE) {
    QLOG_ERROR("%s refused unparsed: %s", source, describeRefusal(shape.refusal, limits).c_str());
    document.Clear();
    document.SetError(TiXmlBase::TIXML_ERROR, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    return false;
  }
  std::string padded;
  padded.reserve(text.size() + XML_TEXT_NUL_PADDING);
  padded.append(text);
  padded.append(XML_TEXT_NUL_PADDING, '\0');
  document.Parse(padded.c_str(), nullptr, parserEncoding(encoding));
  if (!document.Error()) return true;
  QLOG_ERROR("Failed to parse input XML. Error description: %s", document.ErrorDesc());
  return false;
}

void keepTextBlanks() {
  // The switch is process-wide and stays off; it is only written while still
  // on, so parses running in other threads never see a write.
  if (TiXmlBase::IsWhiteSpaceCondensed()) TiXmlBase::SetCondenseWhiteSpace(false);
}

SoapAdapter::SoapAdapter(const std::string& nsPrefix) : nsPrefix_(nsPrefix), doc_(new TiXmlDocument) {
  doc_->LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  TiXmlElement* envelope = new TiXmlElement("soap:Envelope");
  envelope->SetAttribute("xmlns:soap", SOAP_12_ENVELOPE_NAMESPACE);
  doc_->LinkEndChild(envelope);
  TiXmlElement* body = new TiXmlElement("soap:Body");
  body->SetAttribute("xmlns:m", SOAP_12_ENVELOPE_NAMESPACE);
  envelope->LinkEndChild(body);
}

SoapAdapter::~SoapAdapter() = default;

TiXmlElement* SoapAdapter::addElement(const std::string& name, const char* text, TiXmlElement* parent) {
  if (parent == nullptr) {
    TiXmlElement* root = doc_ ? doc_->FirstChildElement() : nullptr;
    parent = root ? root->FirstChildElement() : nullptr;
    if (parent == nullptr) return nullptr;
  }
  TiXmlElement* element = new TiXmlElement(nsPrefix_.empty() ? name : nsPrefix_ + ":" + name);
  // The server takes UTF-8 only: a stray byte is written in hexadecimal in its
  // place, so the rest of the text (an id joined to a name) still reaches it.
  if (text != nullptr && *text != '\0') element->LinkEndChild(new TiXmlText(qvp::str::utf8Escaped(text)));
  parent->LinkEndChild(element);
  return element;
}

void SoapAdapter::toString(std::string& out) const {
  out.clear();
  if (doc_) out << *doc_;
}

bool SoapAdapter::parse(const std::string& xml, const char* source) {
  doc_.reset(new TiXmlDocument);
  keepTextBlanks();
  if (parseXmlText(*doc_, xml, source)) return true;
  doc_.reset();
  return false;
}

TiXmlElement* SoapAdapter::returnOf(const std::string& function) const {
  if (!doc_) return nullptr;
  TiXmlElement* root = doc_->FirstChildElement();
  TiXmlElement* body = root ? root->FirstChildElement() : nullptr;
  TiXmlElement* response = body ? body->FirstChildElement("ns1:" + function + "Response") : nullptr;
  return response ? response->FirstChildElement("return") : nullptr;
}

TiXmlElement* SoapAdapter::getReturnMapForFunction(const std::string& function) const {
  TiXmlElement* returned = returnOf(function);
  return returned ? returned->FirstChildElement("item") : nullptr;
}

}  // namespace cf
