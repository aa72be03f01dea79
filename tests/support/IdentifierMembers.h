#pragma once
// Every identity-number validator by its C name and variant, so that one driver,
// one allocation test and one benchmark can call any of them by name.

#include <cstddef>
#include <cstring>
#include <vector>

#include "src/dlp/cap/dlp.h"

namespace qvp_test {

struct IdentifierMember {
  const char* name;  // the C name, e.g. "dlp_is_valid_at_ssn"
  int variant;       // -1 for members without variants
  size_t (*check)(const unsigned char* text, size_t length, int variant);
};

template <size_t (*check)(const unsigned char*, size_t)>
size_t withoutVariant(const unsigned char* text, size_t length, int) {
  return check(text, length);
}

#define QVP_IDENTIFIER(function) \
  ::qvp_test::IdentifierMember { #function, -1, &::qvp_test::withoutVariant<function> }
#define QVP_IDENTIFIER_VARIANT(function, variant) \
  ::qvp_test::IdentifierMember { #function, variant, &function }

inline const std::vector<IdentifierMember>& identifierMembers() {
  static const std::vector<IdentifierMember> members = {
  };
  return members;
}

// The member of that name and variant, or null.
inline const IdentifierMember* findIdentifierMember(const char* name, int variant) {
  for (const IdentifierMember& member : identifierMembers()) {
    if (std::strcmp(member.name, name) == 0 && member.variant == variant) return &member;
  }
  return nullptr;
}

}  // namespace qvp_test
