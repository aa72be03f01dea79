#pragma once
// What crosses between the daemon and the rights service of the kernel extension:
// the device events and the formats of the paged device list (external method 2).
// Kernel-interface formats, host byte order, packed. Plain types only, so the
// daemon can include this too.

#include <stdint.h>

// A device event that a storage filter reports; one byte on the event queue.
enum DeviceEventMessages : uint32_t {
  DEV_EVENT_ATTACHED = 1,  // joins the connected devices, queued for the daemon
  DEV_EVENT_STOPPED = 2,   // leaves the connected devices, queued for the daemon
  DEV_EVENT_DETACHED = 3,  // leaves the connected devices, not queued
  DEV_EVENT_STOP_LISTEN = 0xFF,  // the lone record that ends the daemon's listening
};

#pragma pack(push, 1)

// Input of the device list request.
struct DevEnumKey {
  uint32_t reserved;    // the daemon's own word, not read
  uint32_t startIndex;  // first device to list, 0-based; compared as signed
};

// Output of the device list request.
struct DevEnumData {
  uint32_t status;  // one of DevEnumStatus
  uint32_t count;   // device data strings in text
  uint32_t length;  // text bytes of the complete entries plus 1; 0 without a list
  char text[2048];  // each entry a device data string and a line feed
};

#pragma pack(pop)

enum DevEnumStatus : uint32_t {
  DEV_ENUM_END = 0,        // the list reached its end
  DEV_ENUM_MORE = 1,       // the text is full: ask again from startIndex + count
  DEV_ENUM_PAST_END = 2,   // startIndex is at or past the end of the list
};

static_assert(sizeof(DevEnumKey) == 8, "DevEnumKey is 8 bytes");
static_assert(sizeof(DevEnumData) == 2060, "DevEnumData is 2060 bytes");
