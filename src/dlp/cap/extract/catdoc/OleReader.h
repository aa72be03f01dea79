#pragma once
// Reading streams of an OLE2 compound file through the document state.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "src/dlp/cap/extract/catdoc/OleDocState.h"

// The stream functions become the compound-file ones (streams are _oleEntry*) or
// the plain file ones (streams are FILE*).
void set_ole_func(_OleDocState* state);
void set_std_func(_OleDocState* state);

// Reads the compound file's tables; the file rewound, or null when it is not a
// usable compound file.
FILE* ole_init(FILE* file, _OleDocState* state);
// The next directory entry, or null at the end of the listing.
_oleEntry* ole_readdir(FILE* file, _OleDocState* state);
// 0 for a stream, its position reset; -2 for any other entry.
int ole_open(_oleEntry* entry);
// Frees the entry; -1 for null.
int ole_close(_oleEntry* entry);
// Reads up to size × count bytes from the stream position and returns the number
// of BYTES read (not items, unlike fread): callers read with a size of 1.
size_t ole_read(void* buffer, size_t size, size_t count, _oleEntry* entry);
// whence SEEK_SET, SEEK_CUR or SEEK_END; the new position is clamped to the
// stream. -1 (nothing changed) when it lies outside the stream's blocks, and -1
// with errno EINVAL for another whence.
int ole_seek(_oleEntry* entry, long offset, int whence);
long ole_tell(_oleEntry* entry);
// 1 once the position is at or past the stream's length.
int ole_eof(_oleEntry* entry);
// Frees the tables and the root entry; the state can read another file.
void ole_finish(_OleDocState* state);

// Little-endian reads at `offset` of `buffer`.
uint16_t getshort(const unsigned char* buffer, size_t offset);
int32_t getlong(const unsigned char* buffer, size_t offset);
uint32_t getulong(const unsigned char* buffer, size_t offset);
