#include "src/dlp/cap/XmlTextPartFilters.h"

namespace cf {

OpenXmlOfficeSharedStringsFilter::OpenXmlOfficeSharedStringsFilter(const FilterSettings& settings)
    : XmlDataFilter(settings) {}
void OpenXmlOfficeSharedStringsFilter::startElement(const char*, size_t, char*&, FilterChainState&, bool) {}
void OpenXmlOfficeSharedStringsFilter::endElement(const char*, size_t, char*&, FilterChainState&) {}

XmlDelimitedTextFilter::XmlDelimitedTextFilter(const FilterSettings& settings, char delimiter)
    : XmlDataFilter(settings), delimiter_(delimiter) {}
void XmlDelimitedTextFilter::endElement(const char*, size_t, char*&, FilterChainState&) {}

EmailContentStringsFilter::EmailContentStringsFilter(const FilterSettings& settings) : XmlDataFilter(settings) {}
void EmailContentStringsFilter::startElement(const char*, size_t, char*&, FilterChainState&, bool) {}
void EmailContentStringsFilter::endElement(const char*, size_t, char*&, FilterChainState&) {}

}  // namespace cf
