#include "src/dlp/cap/AutodetectOfficeXmlDataFilter.h"

namespace cf {

AutodetectOfficeXmlDataFilter::AutodetectOfficeXmlDataFilter(const FilterSettings& settings, DataFilter* parent)
    : XmlDataFilter(settings), parent_(parent) {}

void AutodetectOfficeXmlDataFilter::startElement(const char*, size_t, char*&, FilterChainState&, bool) {}

void AutodetectOfficeXmlDataFilter::endElement(const char*, size_t, char*&, FilterChainState&) {}

}  // namespace cf
