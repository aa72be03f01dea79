#pragma once
// The calls of the unrar library that the RAR filter makes, answered by our own
// layer over libarchive (its rar and rar5 readers). Archives are read in order,
// one member header after another; a member is extracted only to the file name
// the caller gives, or read by the caller itself with RARReadFileData, a call of
// this layer's own that spares the member its trip through a file.

typedef void* HANDLE;
typedef unsigned int UINT;
typedef long LPARAM;

// Result codes.
constexpr int ERAR_SUCCESS = 0;
constexpr int ERAR_END_ARCHIVE = 10;
constexpr int ERAR_NO_MEMORY = 11;
constexpr int ERAR_BAD_DATA = 12;
constexpr int ERAR_BAD_ARCHIVE = 13;
constexpr int ERAR_UNKNOWN_FORMAT = 14;
constexpr int ERAR_EOPEN = 15;
constexpr int ERAR_ECREATE = 16;
constexpr int ERAR_ECLOSE = 17;
constexpr int ERAR_EREAD = 18;
constexpr int ERAR_EWRITE = 19;
constexpr int ERAR_SMALL_BUF = 20;
constexpr int ERAR_UNKNOWN = 21;
constexpr int ERAR_MISSING_PASSWORD = 22;

// Open mode: the archive is read for extraction.
constexpr unsigned int RAR_OM_EXTRACT = 1;

// Operations of RARProcessFile.
constexpr int RAR_SKIP = 0;
constexpr int RAR_TEST = 1;
constexpr int RAR_EXTRACT = 2;

// RARHeaderDataEx::Flags: the member's data is encrypted; the member is packed on
// from the members before it (a solid archive).
constexpr unsigned int RHDF_ENCRYPTED = 0x04;
constexpr unsigned int RHDF_SOLID = 0x10;

// Messages of the callback. UCM_PROCESSDATA: P1 is the address and P2 the size
// of the next block of a member's unpacked data, before it is written (or, for
// RAR_TEST, read). Returning -1 stops the operation there: that block and the
// rest are not written, the file keeps what came before, and RARProcessFile
// answers ERAR_UNKNOWN. Any other result goes on.
constexpr UINT UCM_PROCESSDATA = 1;
typedef int (*UNRARCALLBACK)(UINT msg, LPARAM UserData, LPARAM P1, LPARAM P2);

struct RAROpenArchiveDataEx {
  const char* ArcName;      // in: the archive's path
  unsigned int OpenMode;    // in: RAR_OM_EXTRACT
  unsigned int OpenResult;  // out: ERAR_SUCCESS or the reason the archive was not opened
};

struct RARHeaderDataEx {
  char FileName[2048];       // the member's path inside the archive, UTF-8, NUL-terminated (cut when longer)
  unsigned int Flags;        // RHDF_ENCRYPTED, RHDF_SOLID
  unsigned int UnpSize;      // unpacked size, low 32 bits
  unsigned int UnpSizeHigh;  // unpacked size, high 32 bits
  unsigned int UnpVer;       // RAR version needed to unpack (20 for 2.0); 0 when the reader does not tell it
  unsigned int Method;       // packing method (0x30 stored); 0 when the reader does not tell it
};

// Opens the archive at data->ArcName; null with data->OpenResult set on failure
// (ERAR_EOPEN when the file cannot be opened, ERAR_BAD_ARCHIVE when it is not a
// RAR archive, ERAR_NO_MEMORY).
HANDLE RAROpenArchiveEx(RAROpenArchiveDataEx* data);

// Reads the next member header: ERAR_SUCCESS, ERAR_END_ARCHIVE after the last one,
// ERAR_BAD_DATA for a damaged header.
int RARReadHeaderEx(HANDLE archive, RARHeaderDataEx* header);

// Acts on the member whose header was read last. RAR_EXTRACT writes its bytes to
// a new file `destName` (created exclusively, mode 0600, never through a link;
// `destPath` is not used and a null `destName` is ERAR_ECREATE); folders and
// links write nothing. RAR_TEST reads the data, RAR_SKIP passes over it.
// ERAR_ECREATE, ERAR_EWRITE, ERAR_BAD_DATA (damaged data: the partial file is
// removed), ERAR_MISSING_PASSWORD (an encrypted member) or ERAR_UNKNOWN_FORMAT (a
// RAR 1.5-4 member packed before RAR 2.9, or a member of a solid RAR 1.5-4 archive
// after its first: the reader cannot unpack them and writes nothing) on failure.
int RARProcessFile(HANDLE archive, int operation, const char* destPath, const char* destName);

// Reads the member whose header was read last into the caller's memory, in place
// of RARProcessFile: each call gives up to `size` bytes in `buffer` and their count
// in `*count`, and 0 once the member's data has all been given (at once for
// folders and links). The data is shown to the callback in the same blocks as for
// RAR_EXTRACT, each block before any of it is given; a block the callback stops
// is not given. ERAR_SUCCESS; otherwise nothing is given by that call and the
// member is done: ERAR_MISSING_PASSWORD, ERAR_UNKNOWN_FORMAT (as for
// RARProcessFile), ERAR_BAD_DATA or ERAR_NO_MEMORY (the data failed after the
// bytes given by earlier calls), ERAR_UNKNOWN (the callback stopped the member, or
// no member is being read). The next RARReadHeaderEx passes over what is left.
int RARReadFileData(HANDLE archive, char* buffer, unsigned int size, unsigned int* count);

// Calls `callback` with `userData` for the archive's events from now on; null
// calls nothing.
void RARSetCallback(HANDLE archive, UNRARCALLBACK callback, LPARAM userData);

// Closes the archive and frees the handle.
int RARCloseArchive(HANDLE archive);
