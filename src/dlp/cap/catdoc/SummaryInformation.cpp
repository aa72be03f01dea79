#include "src/dlp/cap/catdoc/SummaryInformation.h"

namespace catdoc {

bool get_document_summary_information(const unsigned char*, size_t, std::string&) { return false; }

}  // namespace catdoc
