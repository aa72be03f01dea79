#pragma once
// The COM conventions of plug-in interfaces: an interface is reached through a
// pointer to a pointer to its function table, every function takes that pointer
// first, and the table starts with QueryInterface, AddRef and Release.

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFUUID.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef SInt32 HRESULT;
typedef UInt32 ULONG;
typedef void* LPVOID;
typedef CFUUIDBytes REFIID;

#define S_OK ((HRESULT)0x00000000L)
#define E_NOINTERFACE ((HRESULT)0x80000004L)
#define SUCCEEDED(result) ((HRESULT)(result) >= 0)
#define FAILED(result) ((HRESULT)(result) < 0)

// QueryInterface hands out, in `ppv`, the interface named `iid` with a reference
// of its own (S_OK), or null and E_NOINTERFACE. Release frees the object with its
// last reference.
#define IUNKNOWN_C_GUTS                                                  \
  void* _reserved;                                                       \
  HRESULT (*QueryInterface)(void* thisPointer, REFIID iid, LPVOID* ppv); \
  ULONG (*AddRef)(void* thisPointer);                                    \
  ULONG (*Release)(void* thisPointer)

#ifdef __cplusplus
}
#endif
