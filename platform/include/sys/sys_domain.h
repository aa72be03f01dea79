#pragma once
// The system domain of sockets, in which kernel extensions offer their controls.
// (macOS declares PF_SYSTEM and AF_SYSTEM in <sys/socket.h>, which has none here.)

#include <sys/socket.h>

#define AF_SYSTEM 32
#define PF_SYSTEM AF_SYSTEM

// Protocol of the kernel-control sockets, also their option level.
#define SYSPROTO_CONTROL 2
// Sub-family of the kernel-control addresses.
#define AF_SYS_CONTROL 2
