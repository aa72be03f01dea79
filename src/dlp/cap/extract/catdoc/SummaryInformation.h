#pragma once
// The summary-information property sets of OLE2 documents as metadata lines.

#include <cstddef>
#include <string>

namespace catdoc {

// Appends a "name = value" line for every text-valued property of the usable
// sections of the property-set stream `data`. False when it is no property set.
bool get_document_summary_information(const unsigned char* data, size_t length, std::string& output);

}  // namespace catdoc
