#include <IOKit/IOUserClient.h>
#include <gtest/gtest.h>

#include <thread>

#include "KernelTestInterface.h"

namespace {

struct Calls {
  int count = 0;
  OSObject* target = nullptr;
  void* reference = nullptr;
};

IOReturn recordCall(OSObject* target, void* reference, IOExternalMethodArguments* arguments) {
  Calls* calls = static_cast<Calls*>(reference);
  ++calls->count;
  calls->target = target;
  if (arguments->structureOutput != nullptr) memset(arguments->structureOutput, 0xAB, arguments->structureOutputSize);
  return kIOReturnSuccess;
}

// A client with one structure method (8 bytes in, 16 out), closed through clientClose.
class KernelTestUserClient : public IOUserClient {
  OSDeclareDefaultStructors(KernelTestUserClient)

 public:
  Calls calls;
  task_t owner = nullptr;
  bool closed = false;

  bool initWithTask(task_t owningTask, void* securityToken, UInt32 type, OSDictionary* properties) override {
    owner = owningTask;
    return IOUserClient::initWithTask(owningTask, securityToken, type, properties);
  }
  IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments, IOExternalMethodDispatch* dispatch,
                          OSObject* target, void* reference) override {
    static IOExternalMethodDispatch methods[] = {{&recordCall, 0, 8, 0, 16}};
    if (selector == 0) return IOUserClient::externalMethod(selector, arguments, &methods[0], target, &calls);
    return IOUserClient::externalMethod(selector, arguments, dispatch, target, reference);
  }
  IOReturn clientClose() override {
    closed = true;
    terminate();
    return kIOReturnSuccess;
  }
};

OSDefineMetaClassAndStructors(KernelTestUserClient, IOUserClient)

IOService* newProvider() {
  IOService* service = new IOService;
  service->init(nullptr);
  service->setProperty(kIOUserClientClassKey, "KernelTestUserClient");
  return service;
}

}  // namespace

TEST(IOUserClient, DispatchRefusesWrongArgumentSizes) {
  IOService* provider = newProvider();
  IOUserClient* connection = nullptr;
  ASSERT_EQ(qvp_kernel_platform::openConnection(provider, current_task(), 0, &connection), kIOReturnSuccess);
  KernelTestUserClient* client = OSDynamicCast(KernelTestUserClient, connection);
  ASSERT_NE(client, nullptr);

  char input[16] = {};
  char output[32] = {};
  struct Case {
    size_t inputSize;
    size_t outputSize;
    IOReturn expected;
    const char* what;
  } cases[] = {
      {8, 16, kIOReturnSuccess, "exact sizes"},
      {16, 16, kIOReturnBadArgument, "input too large"},
      {4, 16, kIOReturnBadArgument, "input too small"},
      {8, 32, kIOReturnBadArgument, "output too large"},
      {8, 8, kIOReturnBadArgument, "output too small"},
  };
  int expectedCalls = 0;
  for (const Case& c : cases) {
    size_t outputSize = c.outputSize;
    EXPECT_EQ(qvp_kernel_platform::callMethod(connection, 0, nullptr, 0, input, c.inputSize, nullptr, nullptr, output,
                                              &outputSize),
              c.expected)
        << c.what;
    if (c.expected == kIOReturnSuccess) ++expectedCalls;
  }
  EXPECT_EQ(client->calls.count, expectedCalls);
  EXPECT_EQ(client->calls.target, client);  // no target given: the client itself

  uint64_t scalar = 1;
  size_t outputSize = 16;
  EXPECT_EQ(qvp_kernel_platform::callMethod(connection, 0, &scalar, 1, input, 8, nullptr, nullptr, output, &outputSize),
            kIOReturnBadArgument);
  EXPECT_EQ(qvp_kernel_platform::callMethod(connection, 7, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
            kIOReturnUnsupported);

  client->retain();
  EXPECT_EQ(qvp_kernel_platform::closeConnection(connection), kIOReturnSuccess);
  EXPECT_TRUE(client->closed);
  EXPECT_TRUE(client->isInactive());
  EXPECT_EQ(provider->getClient(), nullptr);
  client->release();
  provider->release();
}

TEST(IOUserClient, DefaultCreationFollowsTheServiceProperty) {
  IOService* provider = newProvider();
  IOUserClient* connection = nullptr;
  task_t task = qvp_kernel_platform::taskForUserId(501);
  ASSERT_EQ(qvp_kernel_platform::openConnection(provider, task, 3, &connection), kIOReturnSuccess);
  EXPECT_EQ(OSDynamicCast(KernelTestUserClient, connection)->owner, task);
  EXPECT_EQ(connection->getProvider(), provider);
  qvp_kernel_platform::closeConnection(connection);

  provider->setProperty(kIOUserClientClassKey, "OSString");
  EXPECT_EQ(qvp_kernel_platform::openConnection(provider, task, 0, &connection), kIOReturnUnsupported);
  provider->removeProperty(kIOUserClientClassKey);
  EXPECT_EQ(qvp_kernel_platform::openConnection(provider, task, 0, &connection), kIOReturnUnsupported);
  EXPECT_EQ(connection, nullptr);
  provider->release();
}

TEST(IOUserClient, AdministratorPrivilegeBelongsToUserZero) {
  EXPECT_EQ(IOUserClient::clientHasPrivilege(qvp_kernel_platform::taskForUserId(0), kIOClientPrivilegeAdministrator),
            kIOReturnSuccess);
  EXPECT_EQ(IOUserClient::clientHasPrivilege(qvp_kernel_platform::taskForUserId(501), kIOClientPrivilegeAdministrator),
            kIOReturnNotPrivileged);
  EXPECT_EQ(IOUserClient::clientHasPrivilege(nullptr, kIOClientPrivilegeAdministrator), kIOReturnNotPrivileged);
  EXPECT_EQ(IOUserClient::clientHasPrivilege(kernel_task, "console"), kIOReturnUnsupported);
}

TEST(CurrentTask, BelongsToTheCallingThread) {
  EXPECT_EQ(current_task(), qvp_kernel_platform::taskForUserId(0));
  qvp_kernel_platform::setCurrentTaskUserId(501);
  EXPECT_EQ(current_task(), qvp_kernel_platform::taskForUserId(501));
  task_t other = nullptr;
  std::thread([&other] { other = current_task(); }).join();
  EXPECT_EQ(other, kernel_task);
  qvp_kernel_platform::setCurrentTaskUserId(0);
  EXPECT_EQ(current_task(), kernel_task);
}
