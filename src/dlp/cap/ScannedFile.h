#pragma once

#include <cstdint>

namespace cf {

class ScanContext;

// A finding's event carries the MD5 of the file its scan read, worked out once
// per scan on the scanning thread from the scan's own descriptor, up to this
// size (what a scan reads of a file by default): a longer file's events carry
// none, so that no finding costs more than its scan read.
constexpr uint64_t FINDING_HASH_LIMIT = uint64_t{40} << 20;

// Puts the MD5 of the file the scan reads (context.contentFile, at the size the
// scan found, context.fileSize) in context.contentHash, at the first call of
// the scan: when the scan reads a file, was not given the hash, and the file
// holds no more than FINDING_HASH_LIMIT. Leaves it empty otherwise.
void hashScannedFileOnce(ScanContext& context);

}  // namespace cf
