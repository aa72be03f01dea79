#include <gtest/gtest.h>
#include <libkern/c++/OSContainers.h>

#include <string>
#include <vector>

#include "KernelTestInterface.h"

namespace {

std::vector<std::string> iterate(const OSCollection* collection) {
  std::vector<std::string> texts;
  OSCollectionIterator* iterator = OSCollectionIterator::withCollection(collection);
  while (OSObject* object = iterator->getNextObject()) {
    const OSString* text = OSDynamicCast(OSString, object);
    texts.push_back(text != nullptr ? text->getCStringNoCopy() : "?");
  }
  iterator->release();
  return texts;
}

}  // namespace

TEST(OSString, CopiesAndComparesText) {
  char buffer[] = "abc";
  OSString* text = OSString::withCString(buffer);
  buffer[0] = 'x';
  EXPECT_STREQ(text->getCStringNoCopy(), "abc");
  EXPECT_EQ(text->getLength(), 3u);
  EXPECT_EQ(text->getChar(2), 'c');
  EXPECT_EQ(text->getChar(3), '\0');
  EXPECT_TRUE(text->isEqualTo("abc"));
  OSString* same = OSString::withString(text);
  EXPECT_TRUE(text->isEqualTo(same));
  EXPECT_TRUE(text->isEqualTo(static_cast<const OSMetaClassBase*>(same)));
  EXPECT_EQ(OSString::withCString(nullptr), nullptr);
  same->release();
  text->release();
}

TEST(OSSymbol, OneObjectPerText) {
  const OSSymbol* first = OSSymbol::withCString("rights-list");
  const OSSymbol* second = OSSymbol::withCString("rights-list");
  const OSSymbol* other = OSSymbol::withCString("stop-listen-events");
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  EXPECT_TRUE(first->isEqualTo("rights-list"));
  first->release();
  second->release();
  other->release();

  // After its last release a symbol is made anew.
  const long before = qvp_kernel_platform::liveObjectCount();
  const OSSymbol* fresh = OSSymbol::withCString("a text no one else uses");
  EXPECT_EQ(qvp_kernel_platform::liveObjectCount(), before + 1);
  fresh->release();
  EXPECT_EQ(qvp_kernel_platform::liveObjectCount(), before);
}

TEST(OSNumber, KeepsItsBitsAndComparesValues) {
  OSNumber* number = OSNumber::withNumber(0x1FF, 8);
  EXPECT_EQ(number->unsigned32BitValue(), 0xFFu);
  EXPECT_EQ(number->numberOfBits(), 8u);
  OSNumber* wide = OSNumber::withNumber(0xFF, 64);
  EXPECT_TRUE(number->isEqualTo(wide));
  OSNumber* big = OSNumber::withNumber(0x123456789ull, 64);
  EXPECT_EQ(big->unsigned64BitValue(), 0x123456789ull);
  EXPECT_EQ(big->unsigned32BitValue(), 0x23456789u);
  EXPECT_EQ(OSNumber::withNumber(1, 0), nullptr);
  number->release();
  wide->release();
  big->release();
}

TEST(OSBoolean, TwoLastingConstants) {
  EXPECT_EQ(OSBoolean::withBoolean(true), kOSBooleanTrue);
  EXPECT_TRUE(kOSBooleanTrue->isTrue());
  EXPECT_TRUE(kOSBooleanFalse->isFalse());
  kOSBooleanTrue->release();
  kOSBooleanTrue->release();
  EXPECT_TRUE(kOSBooleanTrue->getValue());
}

TEST(OSData, HoldsBytes) {
  const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  OSData* data = OSData::withBytes(bytes, sizeof(bytes));
  EXPECT_EQ(data->getLength(), 8u);
  EXPECT_EQ(memcmp(data->getBytesNoCopy(), bytes, 8), 0);
  EXPECT_EQ(data->getBytesNoCopy(6, 3), nullptr);
  EXPECT_EQ(*static_cast<const unsigned char*>(data->getBytesNoCopy(6, 2)), 7);
  EXPECT_TRUE(data->appendBytes(bytes, 2));
  EXPECT_EQ(data->getLength(), 10u);
  data->release();
}

TEST(OSSet, MembershipIsIdentityInOrderOfAddition) {
  const long before = qvp_kernel_platform::liveObjectCount();
  OSSet* set = OSSet::withCapacity(0);
  OSString* b = OSString::withCString("b");
  OSString* a = OSString::withCString("a");
  OSString* otherA = OSString::withCString("a");
  EXPECT_TRUE(set->setObject(b));
  EXPECT_TRUE(set->setObject(a));
  EXPECT_FALSE(set->setObject(a));
  EXPECT_TRUE(set->setObject(otherA));  // equal text, another object
  EXPECT_EQ(set->getCount(), 3u);
  EXPECT_EQ(iterate(set), (std::vector<std::string>{"b", "a", "a"}));
  EXPECT_EQ(a->getRetainCount(), 2);

  set->removeObject(otherA);
  EXPECT_TRUE(set->containsObject(a));
  EXPECT_FALSE(set->containsObject(otherA));
  EXPECT_TRUE(set->member(otherA));
  EXPECT_FALSE(set->setObject(nullptr));

  OSSet* copy = OSSet::withSet(set, set->getCount());
  set->removeObject(b);
  EXPECT_EQ(iterate(copy), (std::vector<std::string>{"b", "a"}));
  copy->release();
  set->release();
  a->release();
  b->release();
  otherA->release();
  EXPECT_EQ(qvp_kernel_platform::liveObjectCount(), before);
}

// Membership follows every change: a member taken out or flushed can be added
// again, and a set of many members still holds each once.
TEST(OSSet, MembershipFollowsRemovalsAndFlushes) {
  const long before = qvp_kernel_platform::liveObjectCount();
  OSSet* set = OSSet::withCapacity(0);
  std::vector<OSString*> strings;
  for (int i = 0; i < 5000; ++i) strings.push_back(OSString::withCString(std::to_string(i).c_str()));
  for (OSString* string : strings) EXPECT_TRUE(set->setObject(string));
  for (OSString* string : strings) EXPECT_FALSE(set->setObject(string));
  EXPECT_EQ(set->getCount(), 5000u);

  set->removeObject(strings[10]);
  EXPECT_FALSE(set->containsObject(strings[10]));
  EXPECT_TRUE(set->setObject(strings[10]));
  EXPECT_EQ(iterate(set).back(), "10");

  set->flushCollection();
  EXPECT_EQ(set->getCount(), 0u);
  EXPECT_FALSE(set->containsObject(strings[0]));
  EXPECT_TRUE(set->setObject(strings[0]));
  EXPECT_EQ(iterate(set), (std::vector<std::string>{"0"}));
  set->release();
  for (OSString* string : strings) {
    EXPECT_EQ(string->getRetainCount(), 1);
    string->release();
  }
  EXPECT_EQ(qvp_kernel_platform::liveObjectCount(), before);
}

TEST(OSDictionary, KeysAreSymbolsInOrderOfFirstSetting) {
  OSDictionary* dictionary = OSDictionary::withCapacity(0);
  OSString* one = OSString::withCString("1");
  OSString* two = OSString::withCString("2");
  EXPECT_TRUE(dictionary->setObject("first", one));
  EXPECT_TRUE(dictionary->setObject("second", one));
  EXPECT_TRUE(dictionary->setObject("first", two));
  EXPECT_EQ(dictionary->getCount(), 2u);
  EXPECT_EQ(dictionary->getObject("first"), two);
  const OSSymbol* key = OSSymbol::withCString("second");
  EXPECT_EQ(dictionary->getObject(key), one);
  EXPECT_EQ(iterate(dictionary), (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(dictionary->setObject("third", nullptr));
  dictionary->removeObject(key);
  EXPECT_EQ(dictionary->getObject("second"), nullptr);
  EXPECT_EQ(one->getRetainCount(), 1);
  key->release();
  dictionary->release();
  one->release();
  two->release();
}

TEST(OSCollectionIterator, StopsWhenTheCollectionChanges) {
  OSSet* set = OSSet::withCapacity(2);
  OSString* a = OSString::withCString("a");
  OSString* b = OSString::withCString("b");
  set->setObject(a);
  OSCollectionIterator* iterator = OSCollectionIterator::withCollection(set);
  EXPECT_EQ(iterator->getNextObject(), a);
  set->setObject(b);
  EXPECT_FALSE(iterator->isValid());
  EXPECT_EQ(iterator->getNextObject(), nullptr);
  iterator->reset();
  EXPECT_EQ(iterator->getNextObject(), a);
  EXPECT_EQ(iterator->getNextObject(), b);
  EXPECT_EQ(iterator->getNextObject(), nullptr);
  iterator->release();
  set->release();
  a->release();
  b->release();
}
