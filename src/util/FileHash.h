#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qvp {

// MD5 digests of files. The hexadecimal form is 32 lower-case digits, the raw
// form the 16 bytes.

// Reads `stream` to its end and puts its digest in `out` (hexadecimal with `hex`,
// else raw). A read error is logged and leaves `out` as it was; false then.
bool getStreamMd5(FILE* stream, std::string& out, bool hex);

// The hexadecimal digest of the first `size` bytes of the open file
// `descriptor` (the size fstat gave when it was opened), read from its start
// whatever its offset: a file that grows meanwhile cannot make the read endless.
// False, with `out` as it was, when it cannot be read or ends before `size`.
bool md5OfOpenFile(int descriptor, uint64_t size, std::string& out);

// The digest of the regular file at `path`, up to the size it had when opened
// (`limit` is not used). False, with `out` empty, when the file cannot be opened
// or read; a FIFO, device, folder or final link is refused with a WARN line.
bool getFileMd5Hash(const char* path, std::string& out, bool hex, uint32_t limit);

// The hexadecimal digest of the file at `path`, for the content scanners, which
// often hash one file several times in a row: the last digest is kept with the
// file's path, modification time (whole seconds) and size and given again while
// they are unchanged. A path naming an item inside a file
// ("archive.zip*[inner.doc]") gives the digest of the containing file. Only a
// regular file is hashed, up to the size it had when opened; anything else is
// refused with a WARN line. `out` is left as it was when the file cannot be
// hashed. `hex` and `limit` are not used. Safe from any thread.
void md5OfFile(const char* path, std::string& out, bool hex, uint32_t limit);

}  // namespace qvp
