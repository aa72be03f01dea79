#include <IOKit/IOService.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KernelTestInterface.h"

namespace {

// Records the calls the platform makes on it.
class KernelTestService : public IOService {
  OSDeclareDefaultStructors(KernelTestService)

 public:
  static std::vector<std::string>* journal;

  IOService* probe(IOService* provider, SInt32* score) override {
    note("probe");
    return IOService::probe(provider, score);
  }
  bool start(IOService* provider) override {
    note("start");
    return IOService::start(provider);
  }
  void stop(IOService* provider) override {
    note("stop");
    IOService::stop(provider);
  }
  void detach(IOService* provider) override {
    note("detach");
    IOService::detach(provider);
  }
  bool willTerminate(IOService* provider, IOOptionBits options) override {
    note("willTerminate");
    return IOService::willTerminate(provider, options);
  }
  bool didTerminate(IOService* provider, IOOptionBits options, bool* defer) override {
    note("didTerminate");
    return IOService::didTerminate(provider, options, defer);
  }
  IOReturn message(UInt32 type, IOService* provider, void* argument) override {
    if (type == kIOMessageServiceIsTerminated) note("terminated message");
    return IOService::message(type, provider, argument);
  }

 protected:
  void note(const char* what) {
    if (journal != nullptr) journal->push_back(std::string(getName()) + " " + what);
  }
};

std::vector<std::string>* KernelTestService::journal = nullptr;

OSDefineMetaClassAndStructors(KernelTestService, IOService)

class KernelTestRefusingService : public KernelTestService {
  OSDeclareDefaultStructors(KernelTestRefusingService)

 public:
  IOService* probe(IOService* provider, SInt32* score) override {
    KernelTestService::probe(provider, score);
    return nullptr;
  }
};

OSDefineMetaClassAndStructors(KernelTestRefusingService, KernelTestService)

class KernelTestFailingService : public KernelTestService {
  OSDeclareDefaultStructors(KernelTestFailingService)

 public:
  bool start(IOService* provider) override {
    KernelTestService::start(provider);
    return false;
  }
};

OSDefineMetaClassAndStructors(KernelTestFailingService, KernelTestService)

class KernelTestOtherService : public IOService {
  OSDeclareDefaultStructors(KernelTestOtherService)
};

OSDefineMetaClassAndStructors(KernelTestOtherService, IOService)

IOService* newService(const char* className, const char* name) {
  IOService* service = OSDynamicCast(IOService, OSMetaClass::allocClassWithName(className));
  EXPECT_NE(service, nullptr);
  EXPECT_TRUE(service->init(nullptr));
  if (name != nullptr) service->setName(name);
  return service;
}

int countMatches(OSDictionary* matching) {
  OSIterator* iterator = IOService::getMatchingServices(matching);
  int count = 0;
  while (iterator->getNextObject() != nullptr) ++count;
  iterator->release();
  return count;
}

class IOServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override { KernelTestService::journal = &journal; }
  void TearDown() override {
    KernelTestService::journal = nullptr;
    qvp_kernel_platform::useSimulatedClock(false);
  }
  std::vector<std::string> journal;
};

}  // namespace

TEST_F(IOServiceFixture, MatchesRegisteredServicesByNameClassAndProperty) {
  IOService* service = newService("KernelTestService", "kernel-test-matched");
  service->setProperty("UID", 0x1122334455667788ull, 64);

  OSDictionary* byName = IOService::nameMatching("kernel-test-matched");
  EXPECT_EQ(countMatches(byName), 0);  // not registered yet
  service->registerService();
  EXPECT_EQ(countMatches(byName), 1);

  OSDictionary* byClass = IOService::serviceMatching("KernelTestService");
  EXPECT_GE(countMatches(byClass), 1);
  OSDictionary* byWrongClass = IOService::serviceMatching("KernelTestOtherService", IOService::nameMatching("kernel-test-matched"));
  EXPECT_EQ(countMatches(byWrongClass), 0);

  const OSSymbol* key = OSSymbol::withCString("UID");
  OSNumber* uid = OSNumber::withNumber(0x1122334455667788ull, 64);
  OSNumber* otherUid = OSNumber::withNumber(0x1122334455667789ull, 64);
  OSDictionary* byProperty = IOService::propertyMatching(key, uid, IOService::serviceMatching("KernelTestService"));
  OSDictionary* byOtherProperty = IOService::propertyMatching(key, otherUid);
  EXPECT_EQ(countMatches(byProperty), 1);
  EXPECT_EQ(countMatches(byOtherProperty), 0);

  service->terminate();
  EXPECT_EQ(countMatches(byName), 0);
  for (const OSMetaClassBase* object : std::vector<const OSMetaClassBase*>{byName, byClass, byWrongClass, key, uid, otherUid, byProperty,
                                                 byOtherProperty, service}) {
    object->release();
  }
}

TEST_F(IOServiceFixture, WaitGivesUpAtItsTimeLimitOnTheSimulatedClock) {
  qvp_kernel_platform::useSimulatedClock(true);
  const uint64_t before = qvp_kernel_platform::simulatedNanoseconds();
  const auto started = std::chrono::steady_clock::now();
  mach_timespec_t fifteenSeconds = {15, 0};
  EXPECT_EQ(IOService::waitForService(IOService::nameMatching("kernel-test-never-there"), &fifteenSeconds), nullptr);
  EXPECT_EQ(qvp_kernel_platform::simulatedNanoseconds() - before, 15 * NSEC_PER_SEC);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST_F(IOServiceFixture, WaitFindsARegisteredServiceAtOnce) {
  qvp_kernel_platform::useSimulatedClock(true);
  IOService* service = newService("KernelTestService", "kernel-test-present");
  service->registerService();
  const uint64_t before = qvp_kernel_platform::simulatedNanoseconds();
  OSDictionary* matching = IOService::nameMatching("kernel-test-present");
  IOService* found = IOService::waitForMatchingService(matching, 10 * NSEC_PER_SEC);
  EXPECT_EQ(found, service);
  EXPECT_EQ(qvp_kernel_platform::simulatedNanoseconds(), before);
  found->release();
  matching->release();
  service->terminate();
  service->release();
}

TEST_F(IOServiceFixture, WaitWakesWhenTheServiceRegisters) {
  IOService* service = newService("KernelTestService", "kernel-test-late");
  std::thread registrar([service] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    service->registerService();
  });
  OSDictionary* matching = IOService::nameMatching("kernel-test-late");
  IOService* found = IOService::waitForMatchingService(matching, 5 * NSEC_PER_SEC);
  registrar.join();
  EXPECT_EQ(found, service);
  if (found != nullptr) found->release();
  matching->release();
  service->terminate();
  service->release();
}

TEST_F(IOServiceFixture, StartsDriversTheWayMatchingDoes) {
  IOService* provider = newService("KernelTestService", "provider");
  IOService* driver = qvp_kernel_platform::startDriver("KernelTestService", provider);
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->getProvider(), provider);
  EXPECT_EQ(journal, (std::vector<std::string>{"KernelTestService probe", "KernelTestService start"}));
  driver->terminate();
  driver->release();
  provider->release();
}

TEST_F(IOServiceFixture, RefusedOrFailedDriversAreDetached) {
  const long before = qvp_kernel_platform::liveObjectCount();
  IOService* provider = newService("KernelTestOtherService", "provider");
  EXPECT_EQ(qvp_kernel_platform::startDriver("KernelTestRefusingService", provider), nullptr);
  EXPECT_EQ(qvp_kernel_platform::startDriver("KernelTestFailingService", provider), nullptr);
  EXPECT_EQ(journal, (std::vector<std::string>{"KernelTestRefusingService probe", "KernelTestRefusingService detach",
                                               "KernelTestFailingService probe", "KernelTestFailingService start",
                                               "KernelTestFailingService detach"}));
  EXPECT_EQ(qvp_kernel_platform::startDriver("OSString", provider), nullptr);  // not a service
  EXPECT_EQ(qvp_kernel_platform::startDriver("NoSuchDriver", provider), nullptr);
  EXPECT_EQ(provider->getClient(), nullptr);
  provider->release();
  EXPECT_EQ(qvp_kernel_platform::liveObjectCount(), before);
}

TEST_F(IOServiceFixture, TerminationStopsClientsFirstAndDetachesThem) {
  const long before = qvp_kernel_platform::liveObjectCount();
  IOService* provider = newService("KernelTestOtherService", "provider");
  IOService* parent = qvp_kernel_platform::startDriver("KernelTestService", provider);
  parent->setName("parent");
  parent->registerService();
  IOService* child = qvp_kernel_platform::startDriver("KernelTestService", parent);
  child->setName("child");
  journal.clear();

  EXPECT_TRUE(parent->terminate());
  EXPECT_TRUE(parent->isInactive());
  EXPECT_TRUE(child->isInactive());
  EXPECT_FALSE(parent->terminate());
  EXPECT_EQ(journal, (std::vector<std::string>{"parent willTerminate", "child terminated message",
                                               "child willTerminate", "child didTerminate", "child stop",
                                               "child detach", "parent didTerminate", "parent stop",
                                               "parent detach"}));
  EXPECT_EQ(provider->getClient(), nullptr);
  EXPECT_FALSE(parent->isRegistered());
  child->release();
  parent->release();
  provider->release();
  EXPECT_EQ(qvp_kernel_platform::liveObjectCount(), before);
}

TEST_F(IOServiceFixture, OpenAdmitsOneClientAtATime) {
  IOService* service = newService("KernelTestOtherService", "opened");
  IOService* first = newService("KernelTestOtherService", "first");
  IOService* second = newService("KernelTestOtherService", "second");
  EXPECT_TRUE(service->open(first));
  EXPECT_FALSE(service->open(second));
  EXPECT_FALSE(service->open(first));
  EXPECT_TRUE(service->isOpen(first));
  EXPECT_FALSE(service->isOpen(second));
  EXPECT_TRUE(service->isOpen());
  service->close(second);
  EXPECT_TRUE(service->isOpen(first));
  service->close(first);
  EXPECT_FALSE(service->isOpen());
  EXPECT_TRUE(service->open(second));
  service->close(second);
  service->terminate();
  EXPECT_FALSE(service->open(first));
  for (IOService* object : {service, first, second}) object->release();
}

TEST_F(IOServiceFixture, ArbitrationLockIsRecursiveAndRefusableWhenInactive) {
  IOService* service = newService("KernelTestOtherService", "locked");
  EXPECT_TRUE(service->lockForArbitration());
  EXPECT_TRUE(service->lockForArbitration());
  service->unlockForArbitration();
  service->unlockForArbitration();
  service->adjustBusy(1);
  EXPECT_EQ(service->getBusyState(), 1u);
  service->adjustBusy(-1);
  EXPECT_EQ(service->getBusyState(), 0u);
  service->terminate();
  EXPECT_FALSE(service->lockForArbitration(false));
  EXPECT_TRUE(service->lockForArbitration(true));
  service->unlockForArbitration();
  service->release();
}

TEST_F(IOServiceFixture, ResourcesServiceIsRegistered) {
  OSDictionary* matching = IOService::nameMatching("IOResources");
  IOService* resources = IOService::waitForMatchingService(matching, 0);
  EXPECT_EQ(resources, IOService::getResourceService());
  if (resources != nullptr) resources->release();
  matching->release();
}
