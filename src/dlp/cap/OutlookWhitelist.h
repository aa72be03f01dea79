#pragma once

#include <string>

namespace cf {

class ScannerPolicy;

// The recipients white list of a content policy: an e-mail transfer whose
// recipients are all on it is let through.
class OutlookWhitelist {
 public:
  // True when every recipient after the sender in `recipients` (';'-separated,
  // sender first; each a bare address or a display name with the address in
  // angle brackets) matches an entry of the policy's white list. An entry matches
  // the end of the address at a boundary: a whole address matches only itself, a
  // domain matches the addresses at it and at its sub-domains. A directory-style
  // address ("/o=...") matches an entry found anywhere in it. Case never matters.
  // False for an empty or unterminated list, an empty white list or a null policy.
  static bool recipientsAreWhiteListed(const std::string& recipients, const ScannerPolicy* policy);

  // The form in which entries and recipients are compared: characters reversed
  // and lower-cased byte by byte, so that the end of an address comes first.
  static std::string comparableForm(const std::string& text);
};

}  // namespace cf
