#include "src/dlp/cap/XmlDataFilter.h"

namespace cf {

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

bool XmlDataFilter::getAttributeValue(const char* /*name*/, std::string& value) {
  value.clear();
  return false;
}

void XmlDataFilter::startElement(const char*, size_t, char*&, FilterChainState&, bool) {}

void XmlDataFilter::endElement(const char*, size_t, char*&, FilterChainState&) {}

std::string XmlDataFilter::localName(const std::string& tag) { return tag; }

void XmlDataFilter::addSeparator(const char*, size_t, char*&, char) {}

void XmlDataFilter::startLine(const char*, size_t, char*&) {}

void XmlDataFilter::writeText(const char*, size_t, char*&, const std::string&) {}

bool isSgmlContent(const char* /*data*/, size_t /*len*/, const char* /*mime*/) { return false; }

bool isValidHttpsMailContent(const char* /*data*/, size_t /*len*/) { return false; }

}  // namespace cf
