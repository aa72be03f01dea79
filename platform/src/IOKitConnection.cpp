// Connections to user clients of the kernel stand-in's services: open, method
// calls, the notification port and shared memory, close.

#include <IOKit/IOKitLib.h>
#include <IOKit/IOUserClient.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "IOKitObjects.h"
#include "KernelStartup.h"
#include "KernelTestInterface.h"

namespace qvp_platform_detail {

// One open user client. The kernel's connection is closed once the process has
// closed it and unmapped every memory it mapped from it: the mappings point into
// memory that the client frees when it goes.
struct Connection {
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // A connection released without IOServiceClose is closed when it goes.
  ~Connection() {
    if (client != nullptr) qvp_kernel_platform::closeConnection(client);
  }

  IOUserClient* client = nullptr;  // the kernel connection's reference
  unsigned int liveMaps = 0;
  bool closeRequested = false;
};

}  // namespace qvp_platform_detail

using qvp_platform_detail::Connection;

namespace {

struct Mapping {
  io_connect_t connect;
  uint32_t memoryType;
  IOMemoryMap* map;  // one reference
  std::shared_ptr<Connection> connection;
};

// Guards every Connection and the mappings.
std::mutex& connectionsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::multimap<mach_vm_address_t, Mapping>& mappings() {
  static auto* table = new std::multimap<mach_vm_address_t, Mapping>;
  return *table;
}

// The open connection of the name, or null.
std::shared_ptr<Connection> openConnection(io_connect_t connect) {
  qvp_platform_detail::Handle handle;
  if (!qvp_platform_detail::findHandle(connect, handle) || !handle.connection) return nullptr;
  return handle.connection;
}

// The kernel client of a connection the process has not closed, with one
// reference for the call, or null. The kernel keeps a client alive while a call
// to it runs, even when another thread closes the connection meanwhile. A call
// that maps memory counts as a mapping from here on, so that a close meanwhile
// leaves the kernel connection open until the mapping is undone.
IOUserClient* beginCall(const std::shared_ptr<Connection>& connection, bool mapping = false) {
  std::lock_guard<std::mutex> lock(connectionsMutex());
  IOUserClient* client = connection->closeRequested ? nullptr : connection->client;
  if (client == nullptr) return nullptr;
  client->retain();
  if (mapping) ++connection->liveMaps;
  return client;
}

// Drops one mapping of the connection; the kernel client to close when it was the
// last one after the process closed the connection, or null. The caller holds the
// connections' lock.
IOUserClient* dropMapping(Connection& connection) {
  --connection.liveMaps;
  IOUserClient* closing = nullptr;
  if (connection.closeRequested && connection.liveMaps == 0) std::swap(closing, connection.client);
  return closing;
}

void closeKernelConnection(IOUserClient* client) {
  if (client == nullptr) return;
  qvp_platform_detail::actAsProcessTask();
  qvp_kernel_platform::closeConnection(client);
}

}  // namespace

extern "C" {

kern_return_t IOServiceOpen(io_service_t service, mach_port_t owningTask, uint32_t type, io_connect_t* connect) {
  qvp_platform_detail::RegistryItem item;
  if (connect == nullptr || owningTask != mach_task_self() || !qvp_platform_detail::findEntry(service, item)) {
    return kIOReturnBadArgument;
  }
  *connect = IO_OBJECT_NULL;
  IOService* kernelService = OSDynamicCast(IOService, item.kernelEntry());
  if (kernelService == nullptr) return kIOReturnUnsupported;
  qvp_platform_detail::actAsProcessTask();
  IOUserClient* client = nullptr;
  const IOReturn result =
      qvp_kernel_platform::openConnection(kernelService, qvp_platform_detail::processTask(), type, &client);
  if (result != kIOReturnSuccess) return result;
  qvp_platform_detail::Handle handle;
  handle.connection = std::make_shared<Connection>();
  handle.connection->client = client;
  *connect = qvp_platform_detail::addHandle(std::move(handle));
  return kIOReturnSuccess;
}

kern_return_t IOServiceClose(io_connect_t connect) {
  qvp_platform_detail::Handle handle;
  if (!qvp_platform_detail::findHandle(connect, handle) || !handle.connection) return kIOReturnBadArgument;
  qvp_platform_detail::removeHandle(connect, nullptr);
  IOUserClient* client = nullptr;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex());
    handle.connection->closeRequested = true;
    if (handle.connection->liveMaps == 0) std::swap(client, handle.connection->client);
  }
  if (client == nullptr) return kIOReturnSuccess;
  qvp_platform_detail::actAsProcessTask();
  return qvp_kernel_platform::closeConnection(client);
}

kern_return_t IOConnectCallMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                  uint32_t inputCnt, const void* inputStruct, size_t inputStructCnt,
                                  uint64_t* output, uint32_t* outputCnt, void* outputStruct,
                                  size_t* outputStructCnt) {
  const std::shared_ptr<Connection> open = openConnection(connection);
  IOUserClient* client = open ? beginCall(open) : nullptr;
  if (client == nullptr) return kIOReturnBadArgument;
  qvp_platform_detail::actAsProcessTask();
  const IOReturn result = qvp_kernel_platform::callMethod(client, selector, input, inputCnt, inputStruct,
                                                          inputStructCnt, output, outputCnt, outputStruct,
                                                          outputStructCnt);
  client->release();
  return result;
}

kern_return_t IOConnectCallScalarMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                        uint32_t inputCnt, uint64_t* output, uint32_t* outputCnt) {
  return IOConnectCallMethod(connection, selector, input, inputCnt, nullptr, 0, output, outputCnt, nullptr, nullptr);
}

kern_return_t IOConnectCallStructMethod(io_connect_t connection, uint32_t selector, const void* inputStruct,
                                        size_t inputStructCnt, void* outputStruct, size_t* outputStructCnt) {
  return IOConnectCallMethod(connection, selector, nullptr, 0, inputStruct, inputStructCnt, nullptr, nullptr,
                             outputStruct, outputStructCnt);
}

kern_return_t IOConnectSetNotificationPort(io_connect_t connect, uint32_t type, mach_port_t port,
                                           uintptr_t reference) {
  const std::shared_ptr<Connection> open = openConnection(connect);
  IOUserClient* client = open ? beginCall(open) : nullptr;
  if (client == nullptr) return kIOReturnBadArgument;
  qvp_platform_detail::actAsProcessTask();
  const IOReturn result = qvp_kernel_platform::registerPort(client, port, type, static_cast<UInt32>(reference));
  client->release();
  return result;
}

kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, mach_port_t intoTask,
                                 mach_vm_address_t* atAddress, mach_vm_size_t* ofSize, IOOptionBits options) {
  if (atAddress == nullptr || ofSize == nullptr || intoTask != mach_task_self() || (options & kIOMapAnywhere) == 0) {
    return kIOReturnBadArgument;
  }
  const std::shared_ptr<Connection> open = openConnection(connect);
  IOUserClient* client = open ? beginCall(open, true) : nullptr;
  if (client == nullptr) return kIOReturnBadArgument;
  qvp_platform_detail::actAsProcessTask();
  IOMemoryMap* map = nullptr;
  const IOReturn result = qvp_kernel_platform::mapMemory(client, memoryType, &map);
  client->release();
  IOUserClient* closing = nullptr;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex());
    if (result == kIOReturnSuccess) {
      *atAddress = static_cast<mach_vm_address_t>(map->getVirtualAddress());
      *ofSize = static_cast<mach_vm_size_t>(map->getLength());
      mappings().emplace(*atAddress, Mapping{connect, memoryType, map, open});
    } else {
      closing = dropMapping(*open);
    }
  }
  closeKernelConnection(closing);
  return result;
}

kern_return_t IOConnectUnmapMemory(io_connect_t connect, uint32_t memoryType, mach_port_t fromTask,
                                   mach_vm_address_t atAddress) {
  if (fromTask != mach_task_self()) return kIOReturnBadArgument;
  IOMemoryMap* map = nullptr;
  IOUserClient* closing = nullptr;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex());
    auto range = mappings().equal_range(atAddress);
    auto found = range.first;
    while (found != range.second && (found->second.connect != connect || found->second.memoryType != memoryType)) {
      ++found;
    }
    if (found == range.second) return kIOReturnBadArgument;
    map = found->second.map;
    closing = dropMapping(*found->second.connection);
    mappings().erase(found);
  }
  map->release();
  closeKernelConnection(closing);
  return kIOReturnSuccess;
}

}  // extern "C"
