#pragma once
// Reading streams of an OLE2 compound file through the document state.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "src/dlp/cap/catdoc/OleDocState.h"

// The stream functions become the compound-file ones (streams are _oleEntry*) or
// the plain file ones (streams are FILE*).
void set_ole_func(_OleDocState* state);
void set_std_func(_OleDocState* state);

// Reads the compound file's tables; the file rewound, or null when it is not a
// usable compound file.
FILE* ole_init(FILE* file, _OleDocState* state);
// The next directory entry, or null at the end of the listing.
_oleEntry* ole_readdir(FILE* file, _OleDocState* state);
int ole_open(_oleEntry* entry);
int ole_close(_oleEntry* entry);
size_t ole_read(void* buffer, size_t size, size_t count, _oleEntry* entry);
int ole_seek(_oleEntry* entry, long offset, int whence);
long ole_tell(_oleEntry* entry);
int ole_eof(_oleEntry* entry);
void ole_finish(_OleDocState* state);

// Little-endian reads at `offset` of `buffer`.
uint16_t getshort(const unsigned char* buffer, size_t offset);
int32_t getlong(const unsigned char* buffer, size_t offset);
uint32_t getulong(const unsigned char* buffer, size_t offset);
