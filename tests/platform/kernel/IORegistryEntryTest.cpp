#include <IOKit/IORegistryEntry.h>
#include <gtest/gtest.h>

#include "KernelTestInterface.h"

namespace {

IORegistryEntry* newEntry() {
  IORegistryEntry* entry = new IORegistryEntry;
  EXPECT_TRUE(entry->init(nullptr));
  return entry;
}

}  // namespace

TEST(IORegistryEntry, PropertiesOfEveryKind) {
  IORegistryEntry* entry = newEntry();
  EXPECT_TRUE(entry->setProperty("text", "value"));
  EXPECT_TRUE(entry->setProperty("flag", true));
  EXPECT_TRUE(entry->setProperty("number", 0x1234ull, 32));
  unsigned char bytes[] = {9, 8};
  EXPECT_TRUE(entry->setProperty("data", bytes, 2));

  EXPECT_TRUE(OSDynamicCast(OSString, entry->getProperty("text"))->isEqualTo("value"));
  EXPECT_EQ(entry->getProperty("flag"), kOSBooleanTrue);
  EXPECT_EQ(OSDynamicCast(OSNumber, entry->getProperty("number"))->unsigned32BitValue(), 0x1234u);
  EXPECT_EQ(OSDynamicCast(OSData, entry->getProperty("data"))->getLength(), 2u);
  EXPECT_EQ(entry->getProperty("missing"), nullptr);

  entry->removeProperty("text");
  EXPECT_EQ(entry->getProperty("text"), nullptr);
  OSDictionary* copy = entry->dictionaryWithProperties();
  EXPECT_EQ(copy->getCount(), 3u);
  copy->release();
  EXPECT_EQ(entry->setProperties(nullptr), kIOReturnUnsupported);
  entry->release();
}

TEST(IORegistryEntry, StartsWithTheDictionaryItWasGiven) {
  OSDictionary* dictionary = OSDictionary::withCapacity(1);
  OSString* value = OSString::withCString("v");
  dictionary->setObject("k", value);
  IORegistryEntry* entry = new IORegistryEntry;
  ASSERT_TRUE(entry->init(dictionary));
  dictionary->removeObject("k");
  EXPECT_EQ(entry->getProperty("k"), value);
  entry->release();
  dictionary->release();
  value->release();
}

TEST(IORegistryEntry, NameDefaultsToTheClassName) {
  IORegistryEntry* entry = newEntry();
  EXPECT_STREQ(entry->getName(), "IORegistryEntry");
  EXPECT_EQ(entry->getLocation(), nullptr);
  entry->setName("QVP_Controlled_10");
  entry->setLocation("10");
  EXPECT_STREQ(entry->getName(), "QVP_Controlled_10");
  EXPECT_STREQ(entry->getLocation(), "10");
  entry->release();
}

TEST(IORegistryEntry, ParentAndChildHoldEachOther) {
  const long before = qvp_kernel_platform::liveObjectCount();
  IORegistryEntry* parent = newEntry();
  IORegistryEntry* child = newEntry();
  EXPECT_TRUE(child->attachToParent(parent));
  EXPECT_EQ(child->getParentEntry(), parent);
  EXPECT_EQ(parent->getChildEntry(), child);
  EXPECT_TRUE(parent->isChild(child));
  EXPECT_EQ(parent->getRetainCount(), 2);
  EXPECT_EQ(child->getRetainCount(), 2);
  parent->release();
  EXPECT_EQ(child->getParentEntry(), parent);  // the child keeps it
  child->detachFromParent(parent);
  EXPECT_EQ(child->getParentEntry(), nullptr);
  child->release();
  EXPECT_EQ(qvp_kernel_platform::liveObjectCount(), before);
}
