#include "src/dlp/cap/PackagePropertiesFilters.h"

namespace cf {

OpenXmlPackageCorePropertiesFilter::OpenXmlPackageCorePropertiesFilter(const FilterSettings& settings)
    : XmlDataFilter(settings) {}
void OpenXmlPackageCorePropertiesFilter::startElement(const char*, size_t, char*&, FilterChainState&, bool) {}
void OpenXmlPackageCorePropertiesFilter::endElement(const char*, size_t, char*&, FilterChainState&) {}

OpenXmlOfficeExtendedPropertiesFilter::OpenXmlOfficeExtendedPropertiesFilter(const FilterSettings& settings)
    : XmlDataFilter(settings) {}
void OpenXmlOfficeExtendedPropertiesFilter::startElement(const char*, size_t, char*&, FilterChainState&, bool) {}
void OpenXmlOfficeExtendedPropertiesFilter::endElement(const char*, size_t, char*&, FilterChainState&) {}

OpenXmlOfficeCustomProperties::OpenXmlOfficeCustomProperties(const FilterSettings& settings)
    : XmlDataFilter(settings) {}
void OpenXmlOfficeCustomProperties::startElement(const char*, size_t, char*&, FilterChainState&, bool) {}
void OpenXmlOfficeCustomProperties::endElement(const char*, size_t, char*&, FilterChainState&) {}

OpenDocumentFormatMetadata::OpenDocumentFormatMetadata(const FilterSettings& settings) : XmlDataFilter(settings) {}
void OpenDocumentFormatMetadata::startElement(const char*, size_t, char*&, FilterChainState&, bool) {}
void OpenDocumentFormatMetadata::endElement(const char*, size_t, char*&, FilterChainState&) {}

}  // namespace cf
