// The identity-number validators allocate nothing. engine_tests is one program,
// so the replaced global allocator counts only on the thread that asks it to.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "support/IdentifierMembers.h"
#include "support/Sanitizers.h"

namespace {

thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;

}  // namespace

#ifndef QVP_SANITIZER_ALLOCATOR
// The pairs below hand malloc's memory to free; the compiler cannot see that
// operator new is malloc here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (t_counting) ++t_allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop
#endif

namespace {

TEST(IdentifierAllocation, NoMemberAllocates) {
  // Texts that reach every stage of the members: digits, letters, separators.
  const std::vector<std::string> texts = {
      "12345678901234567890", "756.1234.5678.97", "AB123456C", "123-45-6789", "850101-1234567",
      "RSSMRA85T10A562S",     "12.345.678-5",     "2A 123 45 678 901 23", "",
  };
  // The table is built before counting starts: only the members are counted.
  const std::vector<qvp_test::IdentifierMember>& members = qvp_test::identifierMembers();
  size_t calls = 0;
  t_allocations = 0;
  t_counting = true;
  size_t accepted = 0;
  for (const qvp_test::IdentifierMember& member : members) {
    for (const std::string& text : texts) {
      member.check(reinterpret_cast<const unsigned char*>(text.data()), text.size(), member.variant);
      ++calls;
    }
    // Its own specimen takes every member through its checksum.
    const size_t specimenLength = std::strlen(member.specimen);
    if (member.check(reinterpret_cast<const unsigned char*>(member.specimen), specimenLength, member.variant) ==
        specimenLength) {
      ++accepted;
    }
    ++calls;
  }
  t_counting = false;
#ifndef QVP_SANITIZER_ALLOCATOR
  EXPECT_EQ(t_allocations, 0u) << "over " << calls << " calls";
#endif
  EXPECT_EQ(accepted, members.size()) << "every member accepts its specimen";
}

}  // namespace
