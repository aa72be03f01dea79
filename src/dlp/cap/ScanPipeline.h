#pragma once

#include <string>

namespace cf {

class ScanContext;
class ScannerConfig;

// The engine's entry points: a file by its path, a file name, or a buffer of text,
// scanned against the policies of `context`. Findings reach the context's threat
// callback; the answers only say whether the transfer is to be blocked. All run on
// the caller's thread; the counts, flags and deferred report live in the context,
// so several calls on one context make up one scan.

// Reads the file at the context's path in 256 KiB chunks through the
// text-extraction chain, up to the byte limit of its type and the size it had
// when opened. 1 when it is to be blocked, 0 otherwise (also when it is skipped,
// cannot be read or is let through by a white list). Only a regular file is
// opened: a FIFO, device, folder or final link is refused with a WARN line,
// like a file that cannot be opened (the context's lastErrno set, the host told).
// When a filter left content unread, or a read of the file failed, the context
// is marked incomplete and the scan ends with the ERROR line "Scan of '<path>'
// incomplete: <reason>"; the answer stays what the read content gave. A stop ordered through the context
// ends the read before the next chunk (0).
int scanFileByPath(ScanContext& context, const ScannerConfig& configuration);

// The same for a file that the caller opened (e.g. with the credentials of
// whoever asked for the scan); the context's path names it in reports and rules,
// but the content, and the hash a white list compares, come from `descriptor`
// alone, read from its start whatever its offset. The descriptor stays open.
int scanFileByDescriptor(ScanContext& context, const ScannerConfig& configuration, int descriptor);

// Scans the last path component of `name`, its last '.' turned into a space, as
// text. 1 to block, 0 otherwise.
int scanFileName(const std::string& name, ScanContext& context, const ScannerConfig& configuration);

// Runs the keyword list, the identifier cascades and the regular expressions over
// `length` raw bytes; true to block. No stage copies the buffer whole: a long
// buffer is lower-cased and searched for keywords a window at a time, so the cost
// per byte is the same for one large call as for many small ones.
bool scanBuffer(const char* buffer, unsigned long length, const ScannerConfig& configuration, ScanContext& context);

}  // namespace cf
