#pragma once
// The temporary file into which a filter spools its input when its reader needs
// the whole document as a file.

#include <cerrno>
#include <cstdio>
#include <string>

#include "src/dlp/cap/extract/FilterChainState.h"

namespace cf {

// Writes the input from `cursor` to `end` to `file` and moves `cursor` past what
// was written: 0, also for no input, or -1 (errno telling why) when not all of it
// could be written.
int spoolInput(FILE* file, const char*& cursor, const char* end);

// spoolInput for a filter's update: when a write fails, `onWriteFailure(errno)`
// reports it and drops the file, and the rest of the input is consumed. The
// answer of the update: 0 or -1.
template <typename OnWriteFailure>
int spoolOrFail(FILE* file, const char*& cursor, const char* end, OnWriteFailure onWriteFailure) {
  if (spoolInput(file, cursor, end) == 0) return 0;
  onWriteFailure(errno);
  cursor = end;
  return -1;
}

// Makes sure that what the stream held back reached the file: false, with errno
// telling why, when that write fails (a full disk shows here for small documents).
bool flushSpoolFile(FILE* file);

// Closes `file` when it is open and removes the file at `path` when there is one;
// both are left empty.
void discardSpoolFile(FILE*& file, std::string& path);

// Which step of spooling failed.
enum class SpoolStep { CREATE, WRITE };

// A document whose temporary file could not be made or written goes unread, so a
// finding in it would pass unseen: logged at ERROR with the kind of document
// ("PDF", "Word", ...), `item` (the chain's name for it; empty for the scanned file
// itself) and `error` (errno), and the scan is marked as cut short through `state`.
void reportSpoolFailure(const char* kind, const std::string& item, SpoolStep step, int error,
                        FilterChainState& state);

}  // namespace cf
