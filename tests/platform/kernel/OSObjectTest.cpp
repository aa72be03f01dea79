#include <gtest/gtest.h>
#include <libkern/c++/OSContainers.h>

#include "KernelTestInterface.h"

namespace {

// Counts its frees, so tests can see when the last reference went.
class KernelTestCountedObject : public OSObject {
  OSDeclareDefaultStructors(KernelTestCountedObject)

 public:
  int* frees = nullptr;
  void free() override {
    if (frees != nullptr) ++*frees;
    OSObject::free();
  }
};

OSDefineMetaClassAndStructors(KernelTestCountedObject, OSObject)

class KernelTestDerivedObject : public KernelTestCountedObject {
  OSDeclareDefaultStructors(KernelTestDerivedObject)
};

OSDefineMetaClassAndStructors(KernelTestDerivedObject, KernelTestCountedObject)

}  // namespace

TEST(OSObject, LastReleaseFreesTheObject) {
  const long before = qvp_kernel_platform::liveObjectCount();
  int frees = 0;
  KernelTestCountedObject* object = new KernelTestCountedObject;
  ASSERT_NE(object, nullptr);
  object->frees = &frees;
  EXPECT_EQ(object->getRetainCount(), 1);
  object->retain();
  EXPECT_EQ(object->getRetainCount(), 2);
  object->release();
  EXPECT_EQ(frees, 0);
  EXPECT_EQ(qvp_kernel_platform::liveObjectCount(), before + 1);
  object->release();
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(qvp_kernel_platform::liveObjectCount(), before);
}

TEST(OSObject, CastsByClassAndByClassName) {
  KernelTestDerivedObject* derived = new KernelTestDerivedObject;
  OSObject* object = derived;
  EXPECT_EQ(OSDynamicCast(KernelTestCountedObject, object), derived);
  EXPECT_EQ(OSDynamicCast(KernelTestDerivedObject, object), derived);
  EXPECT_EQ(OSDynamicCast(OSString, object), nullptr);
  EXPECT_EQ(OSDynamicCast(OSString, static_cast<OSObject*>(nullptr)), nullptr);
  EXPECT_NE(object->metaCast("KernelTestCountedObject"), nullptr);
  EXPECT_NE(object->metaCast("OSObject"), nullptr);
  EXPECT_EQ(object->metaCast("IOService"), nullptr);
  EXPECT_STREQ(object->getMetaClass()->getClassName(), "KernelTestDerivedObject");
  object->release();
}

TEST(OSObject, CreatesInstancesByClassName) {
  OSObject* object = OSMetaClass::allocClassWithName("KernelTestDerivedObject");
  ASSERT_NE(object, nullptr);
  EXPECT_NE(OSDynamicCast(KernelTestDerivedObject, object), nullptr);
  object->release();
  EXPECT_EQ(OSMetaClass::allocClassWithName("NoSuchClass"), nullptr);
  // Abstract classes have no instances.
  EXPECT_EQ(OSMetaClass::allocClassWithName("OSCollection"), nullptr);
}

TEST(OSObject, FailedAllocationYieldsNull) {
  qvp_kernel_platform::failAllocationAfter(0);
  EXPECT_EQ(new KernelTestCountedObject, nullptr);
  // Only one allocation fails.
  OSString* text = OSString::withCString("after");
  ASSERT_NE(text, nullptr);
  text->release();

  // The string's text is the second allocation of withCString.
  qvp_kernel_platform::failAllocationAfter(1);
  EXPECT_EQ(OSString::withCString("text"), nullptr);
}
