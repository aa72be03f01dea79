#pragma once
// What every identifier validator promises, checked over one text: the length it
// returns for a text that holds an identifier followed by anything that may end
// one, 0 when a byte that continues an identifier follows, and no read at or past
// the given length at any prefix of the text.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "support/GuardedBuffer.h"

namespace qvp_test {

// A validator with its variant (if any) bound: the length of the identifier at
// the start of the bytes, or 0.
using IdentifierCheck = std::function<size_t(const unsigned char* text, size_t length)>;

inline size_t runCheck(const IdentifierCheck& check, const std::string& text) {
  GuardedBuffer buffer(text);
  return check(buffer.data(), buffer.size());
}

// Every prefix of `text`, each ending right before an unreadable page: a read
// past the length faults. A proper prefix of an accepted identifier is never
// accepted with a length beyond itself.
inline void expectBoundedAtEveryPrefix(const IdentifierCheck& check, const std::string& text) {
  for (size_t length = 0; length <= text.size(); ++length) {
    const size_t found = runCheck(check, text.substr(0, length));
    EXPECT_LE(found, length) << "prefix of " << length << " bytes of \"" << text << "\"";
  }
}

// `identifier` is accepted with its own length: alone, followed by every
// delimiter byte, and never when followed by '-', '.', '/', a letter or a digit.
// `followers` lists the bytes after which this form still ends (for forms whose
// end needs no delimiter); by default none.
inline void expectAccepted(const IdentifierCheck& check, const std::string& identifier,
                           const std::string& followers = "") {
  SCOPED_TRACE("identifier \"" + identifier + "\"");
  EXPECT_EQ(runCheck(check, identifier), identifier.size());
  for (int byte = 0; byte < 256; ++byte) {
    if (!cf::dlp::isIdentifierDelimiter(static_cast<unsigned char>(byte))) continue;
    EXPECT_EQ(runCheck(check, identifier + static_cast<char>(byte)), identifier.size()) << "followed by " << byte;
  }
  // A full stop closing the sentence or the text ends every form; inside a
  // longer token only the forms that need no delimiter end.
  EXPECT_EQ(runCheck(check, identifier + ". "), identifier.size()) << "closing a sentence";
  EXPECT_EQ(runCheck(check, identifier + "."), identifier.size()) << "closing the text";
  for (const char follower : std::string("-./a7")) {
    const size_t expected = followers.find(follower) != std::string::npos ? identifier.size() : 0;
    EXPECT_EQ(runCheck(check, identifier + follower + "x"), expected) << "followed by '" << follower << "x'";
  }
  expectBoundedAtEveryPrefix(check, identifier + " ");
}

inline void expectRejected(const IdentifierCheck& check, const std::string& text) {
  EXPECT_EQ(runCheck(check, text), 0u) << "\"" << text << "\"";
  EXPECT_EQ(runCheck(check, text + " "), 0u) << "\"" << text << " \"";
  expectBoundedAtEveryPrefix(check, text + " ");
}

// Each of `accepted` with expectAccepted, each of `rejected` with expectRejected.
inline void expectTable(const IdentifierCheck& check, const std::vector<std::string>& accepted,
                        const std::vector<std::string>& rejected, const std::string& followers = "") {
  for (const std::string& identifier : accepted) expectAccepted(check, identifier, followers);
  for (const std::string& text : rejected) expectRejected(check, text);
}

}  // namespace qvp_test
