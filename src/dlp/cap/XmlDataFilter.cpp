#include "src/dlp/cap/XmlDataFilter.h"

#include <algorithm>
#include <cstring>

namespace cf {

namespace {

// TAB, LF, VT, FF, CR and space.
bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

const char HTML_MAGIC1[] = "<!DOCTYPE html";
const char HTML_MAGIC2[] = "<html xmlns";
const char XML_MAGIC[] = "<?xml version=";

XmlDataFilter::XmlDataFilter(const FilterSettings& settings) : DataFilter(settings) {}

int XmlDataFilter::update(const char*& cursor, const char* end, char* /*out*/, size_t /*outSize*/,
                          FilterChainState& /*state*/) {
  cursor = end;
  return 0;
}

int XmlDataFilter::finalUpdate(char* /*out*/, size_t /*outSize*/, FilterChainState& /*state*/) { return 0; }

bool XmlDataFilter::getAttributeValue(const char* name, std::string& value) {
  value.clear();
  const size_t length = std::strlen(name);
  for (const std::string& attribute : attributes_) {
    if (attribute.size() > length && attribute.compare(0, length, name) == 0 && attribute[length] == '=') {
      value = attribute.substr(length + 1);
      return true;
    }
  }
  return false;
}

void XmlDataFilter::startElement(const char*, size_t, char*&, FilterChainState&, bool) {}

void XmlDataFilter::endElement(const char*, size_t, char*&, FilterChainState&) {}

std::string XmlDataFilter::localName(const std::string& tag) {
  const size_t colon = tag.find(':');
  std::string name = colon == std::string::npos ? tag : tag.substr(colon + 1);
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

void XmlDataFilter::addSeparator(const char* outStart, size_t outSize, char*& outCursor, char separator) {
  if (outCursor < outStart + outSize && outCursor > outStart && outCursor[-1] != separator) *outCursor++ = separator;
}

void XmlDataFilter::startLine(const char* outStart, size_t outSize, char*& outCursor) {
  if (outCursor < outStart + outSize && outCursor > outStart && !isWhiteSpace(outCursor[-1])) *outCursor++ = '\n';
}

void XmlDataFilter::writeText(const char* outStart, size_t outSize, char*& outCursor, const std::string& text) {
  const size_t room = static_cast<size_t>(outStart + outSize - outCursor);
  const size_t count = std::min(room, text.size());
  std::memcpy(outCursor, text.data(), count);
  outCursor += count;
}

bool isSgmlContent(const char* /*data*/, size_t /*len*/, const char* /*mime*/) { return false; }

bool isValidHttpsMailContent(const char* /*data*/, size_t /*len*/) { return false; }

}  // namespace cf
