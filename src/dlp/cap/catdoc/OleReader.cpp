#include "src/dlp/cap/catdoc/OleReader.h"

void set_ole_func(_OleDocState*) {}
void set_std_func(_OleDocState*) {}
FILE* ole_init(FILE*, _OleDocState*) { return nullptr; }
_oleEntry* ole_readdir(FILE*, _OleDocState*) { return nullptr; }
int ole_open(_oleEntry*) { return -2; }
int ole_close(_oleEntry*) { return -1; }
size_t ole_read(void*, size_t, size_t, _oleEntry*) { return 0; }
int ole_seek(_oleEntry*, long, int) { return -1; }
long ole_tell(_oleEntry*) { return 0; }
int ole_eof(_oleEntry*) { return 1; }
void ole_finish(_OleDocState*) {}
uint16_t getshort(const unsigned char* buffer, size_t offset) {
  return static_cast<uint16_t>(buffer[offset] | buffer[offset + 1] << 8);
}
int32_t getlong(const unsigned char* buffer, size_t offset) { return static_cast<int32_t>(getulong(buffer, offset)); }
uint32_t getulong(const unsigned char* buffer, size_t offset) {
  return static_cast<uint32_t>(buffer[offset]) | static_cast<uint32_t>(buffer[offset + 1]) << 8 |
         static_cast<uint32_t>(buffer[offset + 2]) << 16 | static_cast<uint32_t>(buffer[offset + 3]) << 24;
}
