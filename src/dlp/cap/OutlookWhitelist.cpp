#include "src/dlp/cap/OutlookWhitelist.h"

#include <vector>

#include "src/dlp/cap/ScannerPolicy.h"
#include "src/util/Logger.h"
#include "src/util/StringUtils.h"

namespace cf {

namespace {

// Directory-style addresses ("/o=org/ou=.../cn=name") have no domain to anchor an
// entry to; one this short is not taken for one.
constexpr std::size_t MIN_DIRECTORY_ADDRESS_LENGTH = 11;
constexpr char REVERSED_DIRECTORY_PREFIX[] = "=o/";

// The element in the form the white list keeps its entries: characters reversed,
// lower-cased; of "Name <address>" only the address.
std::string reversedAddressOf(const std::string& element) {
  std::string reversed = OutlookWhitelist::comparableForm(element);
  const std::size_t close = reversed.find('>');
  if (close != std::string::npos) {
    const std::size_t open = reversed.find('<', close + 1);
    if (open != std::string::npos) reversed = reversed.substr(close + 1, open - close - 1);
  }
  return reversed;
}

bool isDirectoryAddress(const std::string& reversed) {
  const std::string suffix = REVERSED_DIRECTORY_PREFIX;
  return reversed.size() >= MIN_DIRECTORY_ADDRESS_LENGTH &&
         reversed.compare(reversed.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Both sides reversed: an entry anchored at the end of the address is a prefix
// here, and the character after it must begin the local part ('@') or a parent
// domain label ('.') of an address that still has its '@' further on.
bool entryMatches(const std::string& reversed, const std::string& entry) {
  if (isDirectoryAddress(reversed)) return reversed.find(entry) != std::string::npos;
  if (reversed.compare(0, entry.size(), entry) != 0) return false;
  if (reversed.size() == entry.size()) return true;
  const char next = reversed[entry.size()];
  if (next == '@') return true;
  return next == '.' && reversed.find('@', entry.size() + 1) != std::string::npos;
}

}  // namespace

std::string OutlookWhitelist::comparableForm(const std::string& text) {
  return qvp::str::asciiLowerCase(std::string(text.rbegin(), text.rend()));
}

bool OutlookWhitelist::recipientsAreWhiteListed(const std::string& recipients, const ScannerPolicy* policy) {
  if (recipients.empty() || policy == nullptr) return false;
  if (recipients.find(';') == std::string::npos || recipients.back() == ';') {
    QLOG_DEBUG("Probably recipients list is not available, skipping whitelist check");
    return false;
  }
  const std::vector<std::string>& entries = policy->getRecipientsWhiteList();
  if (entries.empty()) {
    QLOG_DEBUG("No items found in the recipients whitelist");
    return false;
  }
  QLOG_DEBUG("There are items in the recipients whitelist");

  std::size_t start = recipients.find(';');
  QLOG_DEBUG("The sender is %s", recipients.substr(0, start).c_str());
  while (start != std::string::npos) {
    const std::size_t end = recipients.find(';', start + 1);
    const std::string element =
        recipients.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    QLOG_DEBUG("recipient is %s", element.c_str());
    const std::string reversed = reversedAddressOf(element);
    bool matched = false;
    for (const std::string& entry : entries) {
      if (entryMatches(reversed, entry)) {
        matched = true;
        break;
      }
      QLOG_DEBUG("Address %s is not whiteListed", reversed.c_str());
    }
    if (!matched) return false;
    QLOG_DEBUG("Address %s is whiteListed", reversed.c_str());
    start = end;
  }
  return true;
}

}  // namespace cf
