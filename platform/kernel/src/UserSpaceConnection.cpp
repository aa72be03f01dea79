// A task's requests on its connection to a service, as the kernel serves them.

#include <IOKit/IOUserClient.h>

#include "KernelTestInterface.h"

namespace qvp_kernel_platform {

IOReturn openConnection(IOService* service, task_t task, UInt32 type, IOUserClient** connection,
                        OSDictionary* properties) {
  if (service == nullptr || connection == nullptr) return kIOReturnBadArgument;
  *connection = nullptr;
  if (service->isInactive()) return kIOReturnNoDevice;
  IOUserClient* client = nullptr;
  const IOReturn result = service->newUserClient(task, task, type, properties, &client);
  if (result != kIOReturnSuccess) return result;
  if (client == nullptr) return kIOReturnError;
  *connection = client;
  return kIOReturnSuccess;
}

IOReturn callMethod(IOUserClient* connection, uint32_t selector, const uint64_t* scalarInput,
                    uint32_t scalarInputCount, const void* structureInput, size_t structureInputSize,
                    uint64_t* scalarOutput, uint32_t* scalarOutputCount, void* structureOutput,
                    size_t* structureOutputSize) {
  if (connection == nullptr) return kIOReturnBadArgument;
  IOExternalMethodArguments arguments = {};
  arguments.version = 2;
  arguments.selector = selector;
  arguments.scalarInput = scalarInput;
  arguments.scalarInputCount = scalarInputCount;
  arguments.structureInput = structureInput;
  arguments.structureInputSize = static_cast<uint32_t>(structureInputSize);
  arguments.scalarOutput = scalarOutput;
  arguments.scalarOutputCount = scalarOutputCount != nullptr ? *scalarOutputCount : 0;
  arguments.structureOutput = structureOutput;
  arguments.structureOutputSize = structureOutputSize != nullptr ? static_cast<uint32_t>(*structureOutputSize) : 0;
  const IOReturn result = connection->externalMethod(selector, &arguments, nullptr, nullptr, nullptr);
  if (scalarOutputCount != nullptr) *scalarOutputCount = arguments.scalarOutputCount;
  if (structureOutputSize != nullptr) *structureOutputSize = arguments.structureOutputSize;
  return result;
}

IOReturn registerPort(IOUserClient* connection, mach_port_t port, UInt32 type, UInt32 refCon) {
  if (connection == nullptr) return kIOReturnBadArgument;
  return connection->registerNotificationPort(port, type, refCon);
}

IOReturn mapMemory(IOUserClient* connection, UInt32 type, IOMemoryMap** map) {
  if (connection == nullptr || map == nullptr) return kIOReturnBadArgument;
  *map = nullptr;
  IOOptionBits options = 0;
  IOMemoryDescriptor* memory = nullptr;
  const IOReturn result = connection->clientMemoryForType(type, &options, &memory);
  if (result != kIOReturnSuccess) return result;
  if (memory == nullptr) return kIOReturnNoMemory;
  *map = memory->map(options);
  memory->release();
  return *map != nullptr ? kIOReturnSuccess : kIOReturnNoMemory;
}

IOReturn closeConnection(IOUserClient* connection) {
  if (connection == nullptr) return kIOReturnBadArgument;
  const IOReturn result = connection->clientClose();
  connection->release();
  return result;
}

}  // namespace qvp_kernel_platform
