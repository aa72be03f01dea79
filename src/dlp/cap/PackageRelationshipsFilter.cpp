#include "src/dlp/cap/PackageRelationshipsFilter.h"

namespace cf {

OpenPackageRelationshipsFilter::OpenPackageRelationshipsFilter(const FilterSettings& settings,
                                                               const std::string& source, DataFilter* receiver)
    : XmlDataFilter(settings), source_(source), receiver_(receiver) {}

void OpenPackageRelationshipsFilter::startElement(const char*, size_t, char*&, FilterChainState&, bool) {}

}  // namespace cf
