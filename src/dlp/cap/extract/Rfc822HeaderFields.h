#pragma once
// Reading the fields of a header block (mail headers, MIME part headers, the header
// block of an HTTP request) in place, without copying the block.
//
// The block is cut into lines at LF, a CR right before it belonging to the line
// end (mail is written with CR LF and, in mbox files and messages saved on a Mac,
// with LF alone); a lone CR is an ordinary byte. A line counts only when at least
// one more byte follows its line end inside the range, so callers pass ranges that
// include the empty line closing the block (or a prefix of the whole message). The
// first empty line ends the block. A line whose first byte is white space (blank,
// tab, VT, FF, CR) continues the field above it.

#include <string>

namespace cf {
namespace rfc822 {

// The bytes from `begin` up to, not including, `end`. Does not own them; no
// terminating NUL is needed.
struct StringRange {
  const char* begin;
  const char* end;
};

// The value of the first field called `name` (ASCII case ignored; the name may
// carry its trailing ':'), with the white space and colons after the name
// skipped and its continuation lines appended whole, leading white space kept,
// without the line breaks. Empty when no field matches.
std::string getMessageHeaderField(const StringRange& range, const char* name);

// Called once per field with its name as it stands in the block (white space
// before the colon included) and its value; returning false stops the walk.
using HeaderFieldCallback = bool (*)(const std::string& name, const std::string& value, void* user);

// Hands every field of the block to `callback` in block order. Values have their
// leading white space removed, and continuation lines are appended with their
// leading white space removed. Lines without ':' are skipped.
void forEachMessageHeaderField(const StringRange& range, HeaderFieldCallback callback, void* user);

}  // namespace rfc822
}  // namespace cf
