#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(CFNumber, ReadsAsAnotherTypeOnlyWhenTheValueFits) {
  const int64_t values[] = {0, 0x951, -1, 0x7fffffff, 0x80000000ll, 0x100000001ll, -0x80000000ll};
  for (const int64_t value : values) {
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(CFGetTypeID(number), CFNumberGetTypeID());
    EXPECT_EQ(CFNumberGetType(number), kCFNumberSInt64Type);
    int32_t narrow = 0;
    const bool fits = value >= INT32_MIN && value <= INT32_MAX;
    EXPECT_EQ(static_cast<bool>(CFNumberGetValue(number, kCFNumberSInt32Type, &narrow)), fits) << value;
    if (fits) {
      EXPECT_EQ(narrow, value);
    }
    int64_t wide = 0;
    EXPECT_TRUE(CFNumberGetValue(number, kCFNumberLongLongType, &wide));
    EXPECT_EQ(wide, value);
    CFRelease(number);
  }
  const int32_t small = -5;
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &small);
  int8_t tiny = 0;
  EXPECT_TRUE(CFNumberGetValue(number, kCFNumberSInt8Type, &tiny));
  EXPECT_EQ(tiny, -5);
  const int64_t same = -5;
  CFNumberRef other = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &same);
  EXPECT_TRUE(CFEqual(number, other)) << "numbers compare by value";
  CFRelease(other);
  CFRelease(number);
  EXPECT_EQ(CFNumberCreate(kCFAllocatorDefault, 12 /* a floating-point type */, &small), nullptr);
}

TEST(CFSet, HoldsEachEqualValueOnce) {
  CFMutableSetRef set = CFSetCreateMutable(kCFAllocatorDefault, 0, &kCFTypeSetCallBacks);
  CFStringRef first = CFStringCreateWithCString(kCFAllocatorDefault, "line", kCFStringEncodingUTF8);
  CFSetAddValue(set, first);
  CFRelease(first);  // the set keeps its own reference
  CFSetAddValue(set, CFSTR("line"));
  CFSetAddValue(set, CFSTR("other"));
  EXPECT_EQ(CFGetTypeID(set), CFSetGetTypeID());
  EXPECT_EQ(CFSetGetCount(set), 2);
  EXPECT_TRUE(CFSetContainsValue(set, CFSTR("line")));
  const void* values[2] = {};
  CFSetGetValues(set, values);
  EXPECT_TRUE(CFEqual(values[0], CFSTR("line")));
  EXPECT_TRUE(CFEqual(values[1], CFSTR("other")));
  CFSetRemoveValue(set, CFSTR("line"));
  EXPECT_FALSE(CFSetContainsValue(set, CFSTR("line")));
  EXPECT_EQ(CFSetGetCount(set), 1);
  CFRelease(set);
}

TEST(CFArray, KeepsItsValuesInOrderUntilReleased) {
  CFStringRef first = CFStringCreateWithCString(kCFAllocatorDefault, "first", kCFStringEncodingUTF8);
  CFStringRef second = CFStringCreateWithCString(kCFAllocatorDefault, "second", kCFStringEncodingUTF8);
  const void* values[] = {first, second};
  CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, values, 2, &kCFTypeArrayCallBacks);
  CFArrayRef same = CFArrayCreate(kCFAllocatorDefault, values, 2, &kCFTypeArrayCallBacks);
  CFRelease(first);  // the arrays hold their own references
  ASSERT_EQ(CFArrayGetCount(array), 2);
  EXPECT_EQ(CFGetTypeID(array), CFArrayGetTypeID());
  EXPECT_STREQ(CFStringGetCStringPtr(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, 0)),
                                     kCFStringEncodingUTF8),
               "first");
  EXPECT_EQ(CFArrayGetValueAtIndex(array, 1), second);
  EXPECT_EQ(CFArrayGetValueAtIndex(array, 2), nullptr);
  EXPECT_TRUE(CFEqual(array, same));
  CFRelease(array);
  CFRelease(same);
  CFRelease(second);
}

TEST(CFString, LengthCountsUtf16Units) {
  const struct {
    const char* text;
    CFIndex units;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"caf\xc3\xa9", 4},
      {"\xe2\x82\xac", 1},
      {"\xf0\x9f\x98\x80", 2},  // beyond the basic plane: a surrogate pair
  };
  for (const auto& c : cases) {
    CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, c.text, kCFStringEncodingUTF8);
    EXPECT_EQ(CFStringGetLength(text), c.units) << c.text;
    CFRelease(text);
  }
}

}  // namespace
