#pragma once

namespace qvp {

// A space or a control character TAB to CR: the white space that separates words
// and tokens alike in extracted text, markup and identifiers.
inline bool isSpaceOrLineControl(unsigned char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

}  // namespace qvp
