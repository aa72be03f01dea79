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

// Reads the file in 256 KiB chunks through the text-extraction chain. 1 when it is
// to be blocked, 0 otherwise (also when it is skipped, cannot be read or is let
// through by a white list).
int scanFileByPath(ScanContext& context, const ScannerConfig& configuration);

// The same for a file already open: `descriptor` is read from its start (its
// offset moves) and the path of the context is never opened; it names the file
// in findings only, which carry the digest of what was read. The descriptor
// stays the caller's.
int scanFileByDescriptor(ScanContext& context, const ScannerConfig& configuration, int descriptor);

// Scans the last path component of `name`, its last '.' turned into a space, as
// text. 1 to block, 0 otherwise.
int scanFileName(const std::string& name, ScanContext& context, const ScannerConfig& configuration);

// Runs the keyword list, the identifier cascades and the regular expressions over
// `length` raw bytes; true to block.
bool scanBuffer(const char* buffer, unsigned long length, const ScannerConfig& configuration, ScanContext& context);

}  // namespace cf
