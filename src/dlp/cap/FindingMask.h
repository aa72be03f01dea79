#pragma once

#include <cstddef>
#include <string>

namespace cf {

// How a finding (matched sensitive text) appears in the diagnostic log: every byte
// but the last few becomes '*', followed by the length, e.g. "*******1120 (length
// 11)". At most the last 4 bytes show, and never more than half of the text, so a
// short finding is never readable. A shown part that begins inside a multi-byte
// character is masked up to the next character; a shown control byte becomes '?',
// and so does every non-ASCII byte when the shown part is not well-formed UTF-8,
// so a finding can neither break the log line nor leave broken characters in it.
// A null text shows as empty.
std::string maskedFinding(const char* text, std::size_t length);

// How a finding is stored and uploaded (events log, data-at-rest findings):
// masked by the family of its threat name (the text before '/'). Numbers that
// name a person or an account ("ssn", "id", "iban", ...) keep their last four
// characters, card numbers their first seven; every other character becomes
// 'X' (characters, not bytes, so the text stays valid UTF-8). Contact details
// (phone, address, e-mail) and other families are kept as found.
std::string maskedByFamily(const char* threatName, const char* matched, std::size_t length);

}  // namespace cf
