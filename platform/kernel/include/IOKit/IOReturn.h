#pragma once
// Result codes of the IOKit interfaces. Every code is defined only when it is not
// defined yet, so this header can meet the user-space stand-in's copy of the same
// codes in one program.

typedef int kern_return_t;
typedef kern_return_t IOReturn;

#ifndef kIOReturnSuccess
#define kIOReturnSuccess 0
#endif
#ifndef kIOReturnError
#define kIOReturnError ((IOReturn)0xE00002BC)
#endif
#ifndef kIOReturnNoMemory
#define kIOReturnNoMemory ((IOReturn)0xE00002BD)
#endif
#ifndef kIOReturnNoResources
#define kIOReturnNoResources ((IOReturn)0xE00002BE)
#endif
#ifndef kIOReturnNoDevice
#define kIOReturnNoDevice ((IOReturn)0xE00002C0)
#endif
#ifndef kIOReturnNotPrivileged
#define kIOReturnNotPrivileged ((IOReturn)0xE00002C1)
#endif
#ifndef kIOReturnBadArgument
#define kIOReturnBadArgument ((IOReturn)0xE00002C2)
#endif
#ifndef kIOReturnExclusiveAccess
#define kIOReturnExclusiveAccess ((IOReturn)0xE00002C5)
#endif
#ifndef kIOReturnUnsupported
#define kIOReturnUnsupported ((IOReturn)0xE00002C7)
#endif
#ifndef kIOReturnInternalError
#define kIOReturnInternalError ((IOReturn)0xE00002C9)
#endif
#ifndef kIOReturnIOError
#define kIOReturnIOError ((IOReturn)0xE00002CA)
#endif
#ifndef kIOReturnNotOpen
#define kIOReturnNotOpen ((IOReturn)0xE00002CD)
#endif
#ifndef kIOReturnNotReadable
#define kIOReturnNotReadable ((IOReturn)0xE00002CE)
#endif
#ifndef kIOReturnNotWritable
#define kIOReturnNotWritable ((IOReturn)0xE00002CF)
#endif
#ifndef kIOReturnStillOpen
#define kIOReturnStillOpen ((IOReturn)0xE00002D2)
#endif
#ifndef kIOReturnBusy
#define kIOReturnBusy ((IOReturn)0xE00002D5)
#endif
#ifndef kIOReturnTimeout
#define kIOReturnTimeout ((IOReturn)0xE00002D6)
#endif
#ifndef kIOReturnNotReady
#define kIOReturnNotReady ((IOReturn)0xE00002D8)
#endif
#ifndef kIOReturnNotAttached
#define kIOReturnNotAttached ((IOReturn)0xE00002D9)
#endif
#ifndef kIOReturnNotPermitted
#define kIOReturnNotPermitted ((IOReturn)0xE00002E2)
#endif
#ifndef kIOReturnNoMedia
#define kIOReturnNoMedia ((IOReturn)0xE00002E4)
#endif
#ifndef kIOReturnNotFound
#define kIOReturnNotFound ((IOReturn)0xE00002F0)
#endif
