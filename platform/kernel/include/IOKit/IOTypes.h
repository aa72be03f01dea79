#pragma once
// Basic types of the kernel IOKit interfaces.

#include <libkern/OSTypes.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include <IOKit/IOReturn.h>

typedef UInt32 IOOptionBits;
typedef UInt64 IOByteCount;
typedef UInt32 IOItemCount;
typedef uintptr_t IOVirtualAddress;
typedef size_t vm_size_t;
typedef uint64_t io_user_reference_t;

// A Mach port name as the daemon hands it over; 0 is no port.
typedef unsigned int mach_port_t;
#ifndef MACH_PORT_NULL
#define MACH_PORT_NULL 0
#endif

// A time span of seconds and nanoseconds (time limits of the registry waits).
typedef struct mach_timespec {
  unsigned int tv_sec;
  int tv_nsec;
} mach_timespec_t;

enum IODirection {
  kIODirectionNone = 0x0,
  kIODirectionIn = 0x1,   // from the device into memory
  kIODirectionOut = 0x2,  // from memory to the device
  kIODirectionOutIn = kIODirectionOut | kIODirectionIn,
};

#ifndef NSEC_PER_SEC
#define NSEC_PER_SEC 1000000000ull
#endif
