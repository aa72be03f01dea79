#include <IOKit/IOUserClient.h>

#include <cstring>

#include "platform/kernel/src/KernelTask.h"

OSDefineMetaClassAndStructors(IOUserClient, IOService)

namespace {

bool countFits(uint32_t wanted, uint32_t given) { return wanted == kIOUCVariableStructureSize || wanted == given; }

}  // namespace

bool IOUserClient::initWithTask(task_t owningTask, void* securityToken, UInt32 type, OSDictionary* properties) {
  (void)owningTask;
  (void)securityToken;
  (void)type;
  return IOService::init(properties);
}

bool IOUserClient::initWithTask(task_t owningTask, void* securityToken, UInt32 type) {
  return initWithTask(owningTask, securityToken, type, nullptr);
}

IOReturn IOUserClient::externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                                      IOExternalMethodDispatch* dispatch, OSObject* target, void* reference) {
  (void)selector;
  if (dispatch == nullptr || dispatch->function == nullptr) return kIOReturnUnsupported;
  if (arguments == nullptr) return kIOReturnBadArgument;
  const uint32_t inputSize = arguments->structureInputDescriptor != nullptr
                                 ? static_cast<uint32_t>(arguments->structureInputDescriptor->getLength())
                                 : arguments->structureInputSize;
  const uint32_t outputSize = arguments->structureOutputDescriptor != nullptr
                                  ? arguments->structureOutputDescriptorSize
                                  : arguments->structureOutputSize;
  if (!countFits(dispatch->checkScalarInputCount, arguments->scalarInputCount) ||
      !countFits(dispatch->checkStructureInputSize, inputSize) ||
      !countFits(dispatch->checkScalarOutputCount, arguments->scalarOutputCount) ||
      !countFits(dispatch->checkStructureOutputSize, outputSize)) {
    return kIOReturnBadArgument;
  }
  return dispatch->function(target != nullptr ? target : this, reference, arguments);
}

IOReturn IOUserClient::clientClose() { return kIOReturnUnsupported; }

IOReturn IOUserClient::clientDied() { return clientClose(); }

IOReturn IOUserClient::registerNotificationPort(mach_port_t port, UInt32 type, UInt32 refCon) {
  (void)port;
  (void)type;
  (void)refCon;
  return kIOReturnUnsupported;
}

IOReturn IOUserClient::registerNotificationPort(mach_port_t port, UInt32 type, io_user_reference_t refCon) {
  return registerNotificationPort(port, type, static_cast<UInt32>(refCon));
}

IOReturn IOUserClient::clientMemoryForType(UInt32 type, IOOptionBits* options, IOMemoryDescriptor** memory) {
  (void)type;
  (void)options;
  (void)memory;
  return kIOReturnUnsupported;
}

IOReturn IOUserClient::clientHasPrivilege(void* securityToken, const char* privilegeName) {
  if (privilegeName == nullptr) return kIOReturnBadArgument;
  if (strcmp(privilegeName, kIOClientPrivilegeAdministrator) != 0) return kIOReturnUnsupported;
  uid_t uid = 0;
  if (!qvp_kernel_platform::detail::taskUserId(static_cast<task_t>(securityToken), &uid)) return kIOReturnNotPrivileged;
  return uid == 0 ? kIOReturnSuccess : kIOReturnNotPrivileged;
}
