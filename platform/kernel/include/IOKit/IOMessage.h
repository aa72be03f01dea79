#pragma once
// Messages that a provider sends its clients.

#include <IOKit/IOTypes.h>

#define kIOMessageServiceIsTerminated ((UInt32)0xE0000010)
#define kIOMessageServiceIsSuspended ((UInt32)0xE0000020)
#define kIOMessageServiceIsResumed ((UInt32)0xE0000030)
#define kIOMessageServiceIsRequestingClose ((UInt32)0xE0000100)
#define kIOMessageServiceIsAttemptingOpen ((UInt32)0xE0000101)
#define kIOMessageServiceWasClosed ((UInt32)0xE0000110)
