// Scanned text as the identity-number validators see it at a candidate start:
// every member and variant on the input, given exactly its bytes (the sanitizers
// catch a read past them).
//
// A member returns 0 or the length of what it accepted, never more than it was
// given; and it answers the same for the same bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tests/support/IdentifierMembers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that a read past the end leaves the allocation.
  const std::vector<unsigned char> text(data, data + size);
  for (const qvp_test::IdentifierMember& member : qvp_test::identifierMembers()) {
    const size_t found = member.check(text.data(), text.size(), member.variant);
    FUZZ_REQUIRE(found <= size);
    FUZZ_REQUIRE(member.check(text.data(), text.size(), member.variant) == found);
  }
  return 0;
}
