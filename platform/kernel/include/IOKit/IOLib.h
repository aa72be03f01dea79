#pragma once
// Kernel memory, locks and the kernel's string and formatting routines.

#include <IOKit/IOLocks.h>
#include <IOKit/IOTypes.h>
#include <libkern/libkern.h>

// Kernel heap memory; null when the memory cannot be obtained. IOFree takes the
// size that was asked for.
void* IOMalloc(vm_size_t size);
void IOFree(void* address, vm_size_t size);
