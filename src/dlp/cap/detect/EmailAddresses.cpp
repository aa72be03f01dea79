// E-mail addresses around an "@": the local part is grown to the left and the
// domain to the right over the bytes an address may hold, and the candidate is
// kept only when its lengths and its top-level label look like a real address
// rather than a file name or a stray "@".

#include <cstddef>
#include <cstring>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/detect/KeywordHits.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"

namespace cf {

namespace {

// What a byte next to an address does to it.
enum class AddressByte {
  TAKEN,    // part of the address
  ENDS,     // the address stops before it
  REJECTS,  // the text around the "@" is no address at all
};

// Room needed around the "@": two bytes before it, five after it.
const std::size_t MIN_BYTES_BEFORE_AT = 2;
const std::size_t MIN_BYTES_AFTER_AT = 5;
const std::size_t MAX_LOCAL_PART_LENGTH = 62;
// The top-level label with its dot: a label of 2 to 6 bytes.
const std::size_t MIN_TOP_LEVEL_LENGTH = 3;
const std::size_t MAX_TOP_LEVEL_LENGTH = 7;
const std::size_t MIN_ADDRESS_LENGTH = 8;

// Top-level parts that name pictures and libraries: "user@2x.png" is a file name.
const char* const FILE_NAME_ENDINGS[] = {".png", ".tif", ".jpg", ".icn", ".gif", ".dll"};
const std::size_t FILE_NAME_ENDING_LENGTH = 4;
// Internationalised labels are written in their ASCII form after this prefix.
const char IDNA_PREFIX[] = ".xn--";

bool isAddressByte(unsigned char byte) {
  if (dlp::isAsciiLetterOrDigit(byte)) return true;
  switch (byte) {
    case '&':
    case '-':
    case '.':
    case '?':
    case '^':
    case '_':
    case '`':
      return true;
    default:
      return false;
  }
}

// Read leftwards from the "@". The opening bracket, quote or white space before
// an address ends it; a closing one, or '+', '!' and the like, mean the text is
// something else (a path, a mangled header, an expression).
AddressByte localPartByte(unsigned char byte) {
  if (isAddressByte(byte)) return AddressByte::TAKEN;
  if (dlp::isIdentifierDelimiter(byte) || byte == 0x14 || byte == '(' || byte == '[') return AddressByte::ENDS;
  return AddressByte::REJECTS;
}

// Read rightwards from the "@": the mirror of the local part's rule, with the
// backslash that may follow a quoted address. Punctuation that closes the
// sentence ("write to ann@example.com.") is not part of the domain.
AddressByte domainByte(const unsigned char* text, std::size_t length, std::size_t at) {
  if (dlp::closesSentence(text, length, at)) return AddressByte::ENDS;
  const unsigned char byte = text[at];
  if (isAddressByte(byte)) return AddressByte::TAKEN;
  if (dlp::isIdentifierDelimiter(byte) || byte == 0x15 || byte == ')' || byte == '\\' || byte == ']') {
    return AddressByte::ENDS;
  }
  return AddressByte::REJECTS;
}

bool isFileNameEnding(const unsigned char* topLevel, std::size_t length) {
  if (length < FILE_NAME_ENDING_LENGTH) return false;
  for (const char* ending : FILE_NAME_ENDINGS) {
    if (std::memcmp(topLevel, ending, FILE_NAME_ENDING_LENGTH) == 0) return true;
  }
  return false;
}

// `topLevel` (dot included) is ".xn", ".xn-" or ".xn--": the prefix compared over
// the part's own length, so longer parts never match.
bool isIdnaPrefix(const unsigned char* topLevel, std::size_t length) {
  return length <= sizeof(IDNA_PREFIX) - 1 && std::memcmp(topLevel, IDNA_PREFIX, length) == 0;
}

bool isPrintableAscii(unsigned char byte) { return byte >= 0x20 && byte <= 0x7E; }

// The label after the dot is all letters; an IDNA prefix only needs printable
// bytes.
bool isTopLevelLabel(const unsigned char* topLevel, std::size_t length) {
  const bool idna = isIdnaPrefix(topLevel, length);
  for (std::size_t i = 1; i < length; ++i) {
    if (idna ? !isPrintableAscii(topLevel[i]) : !dlp::isLetterOfEitherCase(topLevel[i])) return false;
  }
  return true;
}

}  // namespace

bool mayJoinEmailAddress(const MatchHandlerParam& param, std::size_t, std::size_t end) {
  if (end < MIN_BYTES_BEFORE_AT + 1) return false;
  const std::size_t at = end - 1;
  if (at + MIN_BYTES_AFTER_AT >= param.textLength) return false;
  return dlp::isAsciiLetterOrDigit(param.text[at - 1]) && dlp::isAsciiLetterOrDigit(param.text[at + 1]);
}

bool emailCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const PolicyActionList& policies = activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanEmail);
  if (policies.empty()) return false;
  return WordList::emailDetect(param, match, policies, policies.front().second);
}

bool WordList::emailDetect(MatchHandlerParam* param, const AC_MATCH* match, const PolicyActionList& policies,
                           ConfigActionType) {
  const unsigned char* text = param->text;
  const std::size_t length = param->textLength;
  if (!mayJoinEmailAddress(*param, match->position - 1, match->position)) return false;
  const std::size_t at = match->position - 1;

  // A part longer than the limit is dropped whatever lies further left, so the
  // walk stops there.
  std::size_t start = at - 1;
  while (start > 0) {
    const AddressByte kind = localPartByte(text[start - 1]);
    if (kind == AddressByte::ENDS) break;
    if (kind == AddressByte::REJECTS || at - (start - 1) > MAX_LOCAL_PART_LENGTH) return false;
    --start;
  }

  std::size_t end = at + 2;
  std::size_t lastDot = 0;
  bool hasDot = false;
  for (; end < length; ++end) {
    const AddressByte kind = domainByte(text, length, end);
    if (kind == AddressByte::ENDS) break;
    if (kind == AddressByte::REJECTS) return false;
    if (text[end] == '.') {
      hasDot = true;
      lastDot = end;
    }
  }
  if (!hasDot) return false;

  // A local part may not open with a hyphen or a dot.
  if (text[start] == '-' || text[start] == '.') return false;
  const unsigned char* topLevel = text + lastDot;
  const std::size_t topLevelLength = end - lastDot;
  if (topLevelLength < MIN_TOP_LEVEL_LENGTH || topLevelLength > MAX_TOP_LEVEL_LENGTH) return false;
  if (isFileNameEnding(topLevel, topLevelLength) || !isTopLevelLabel(topLevel, topLevelLength)) return false;
  if (end - start < MIN_ADDRESS_LENGTH) return false;

  const bool blocked =
      reportKeywordHit(*param, "e-mail", text + start, end - start, policies, THREAT_EMAIL, start);
  return endsSearch(*param, blocked);
}

}  // namespace cf
