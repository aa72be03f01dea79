#pragma once
// The kernel end of a user-space connection to a service. User space calls
// external methods by selector; a dispatch table fixes, for each selector, the
// function and the exact counts and sizes of its arguments.

#include <IOKit/IOMemoryDescriptor.h>
#include <IOKit/IOService.h>
#include <IOKit/IOTypes.h>
#include <kern/task.h>

// A size or count that the dispatcher does not check.
#define kIOUCVariableStructureSize 0xffffffff

// Privileges that clientHasPrivilege knows.
#define kIOClientPrivilegeAdministrator "root"

struct IOExternalMethodArguments {
  uint32_t version;
  uint32_t selector;

  const uint64_t* scalarInput;
  uint32_t scalarInputCount;
  const void* structureInput;
  uint32_t structureInputSize;
  IOMemoryDescriptor* structureInputDescriptor;

  uint64_t* scalarOutput;
  uint32_t scalarOutputCount;
  void* structureOutput;
  uint32_t structureOutputSize;
  IOMemoryDescriptor* structureOutputDescriptor;
  uint32_t structureOutputDescriptorSize;
};

typedef IOReturn (*IOExternalMethodAction)(OSObject* target, void* reference, IOExternalMethodArguments* arguments);

struct IOExternalMethodDispatch {
  IOExternalMethodAction function;
  uint32_t checkScalarInputCount;
  uint32_t checkStructureInputSize;
  uint32_t checkScalarOutputCount;
  uint32_t checkStructureOutputSize;
};

class IOUserClient : public IOService {
  OSDeclareDefaultStructors(IOUserClient)

 public:
  virtual bool initWithTask(task_t owningTask, void* securityToken, UInt32 type, OSDictionary* properties);
  virtual bool initWithTask(task_t owningTask, void* securityToken, UInt32 type);

  // Calls the dispatch entry's function on the target (this client when none)
  // after checking the argument counts and sizes against the entry
  // (kIOReturnBadArgument on a difference); kIOReturnUnsupported without an entry.
  virtual IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                                  IOExternalMethodDispatch* dispatch = nullptr, OSObject* target = nullptr,
                                  void* reference = nullptr);

  // The task closed the connection, or died (which closes it).
  virtual IOReturn clientClose();
  virtual IOReturn clientDied();

  virtual IOReturn registerNotificationPort(mach_port_t port, UInt32 type, UInt32 refCon);
  virtual IOReturn registerNotificationPort(mach_port_t port, UInt32 type, io_user_reference_t refCon);
  // Memory that the task may map, by type; the descriptor carries a reference for the caller.
  virtual IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options, IOMemoryDescriptor** memory);

  // kIOReturnSuccess when the task (the security token) holds the privilege:
  // kIOClientPrivilegeAdministrator is held by tasks of user 0. Otherwise
  // kIOReturnNotPrivileged; kIOReturnUnsupported for an unknown privilege.
  static IOReturn clientHasPrivilege(void* securityToken, const char* privilegeName);
};
