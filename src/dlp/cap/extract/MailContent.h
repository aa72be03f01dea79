#pragma once

#include <cstddef>
#include <string>

namespace cf {

// Recognising mail content from its first bytes, so that the filter factory can
// choose the multipart or the e-mail message filter.

// True when at least three of the fields Content-Type, Subject, From, To,
// Content-Transfer-Encoding and Message-Id carry a value in the first 4000 bytes
// (names matched ignoring case; white space must follow the colon).
bool hasEmailHeaders(const char* data, size_t len);

// True when, in the first 8000 bytes, the Content-Type is a "multipart/" type with
// a non-empty boundary parameter.
bool isRfc1341InternetMessageContent(const char* data, size_t len);

// True when, in the first 8000 bytes, the Content-Transfer-Encoding is "base64" and
// the Content-Disposition starts with "inline": a message that carries one inline
// Base64 file. `fileName` then receives the text after "filename=" up to the next
// ';' (quotes kept) when the disposition names one; otherwise it is left alone.
bool isBase64InlinedEmailFile(const char* data, size_t len, std::string& fileName);

}  // namespace cf
