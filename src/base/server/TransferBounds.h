#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <string>

namespace qvp {

// What one transfer may bring, in bytes. Each cap is both handed to libcurl for
// sizes the server announces and counted in the write callback for the rest.
const uint64_t SERVER_REPLY_CAP = 64ULL << 20;
const uint64_t LOOKUP_ANSWER_CAP = 4ULL << 10;
const uint64_t DEVICE_METADATA_CAP = 1ULL << 20;
const uint64_t KIT_ARCHIVE_CAP = 256ULL << 20;
const uint64_t UPGRADE_PACKAGE_CAP = 1ULL << 30;
// What a download into a file leaves free beside it on its file system.
const uint64_t FREE_SPACE_MARGIN = 100ULL << 20;

// The receiving end of one bounded transfer: `deliver` takes each piece of the
// body and answers false when it cannot keep it. With `spaceFolder` set, the body
// goes into a file there: before the first byte is delivered, the folder's file
// system must have the announced size (else `limit`) and the margin free.
struct BoundedSink {
  uint64_t limit = 0;
  std::function<bool(const char*, size_t)> deliver;
  std::string spaceFolder;

  // Set by boundTransfer.
  CURL* curl = nullptr;
  uint64_t received = 0;
  bool exceeded = false;
  bool noSpace = false;
  bool started = false;

  // Ready for another attempt of the same transfer.
  void restart() {
    received = 0;
    exceeded = noSpace = started = false;
  }
};

// Points `curl`'s write callback at `sink` and refuses announced sizes above its
// limit. `sink` must outlive the transfer.
void boundTransfer(CURL* curl, BoundedSink& sink);

// Appends a piece of a reply held in memory to `text`. A string that grows by
// doubling holds its old and its new buffer while it copies, and a reply near
// its cap would hold half as much again: the room is taken once, at the first
// piece, for the announced length or else the whole cap, and the pages only
// become resident as the reply fills them. So what is held never passes the cap.
void appendWithinCap(std::string& text, const char* data, size_t length, const BoundedSink& sink);

// libcurl's write callback for a BoundedSink (taking fewer bytes than offered
// stops the transfer).
size_t boundedWriteCallback(void* data, size_t size, size_t count, void* sink);

// Ends the transfer once the daemon's stop has begun: libcurl asks at least
// once a second, so a server that holds a request cannot hold the stop for the
// minutes of the transfer's time-out. The transfer then fails as any cut one
// does (no HTTP status), and callers keep what they had not sent.
void endTransferOnStop(CURL* curl);

// Keeps a transfer, and every redirect it follows, on `protocols` (libcurl's
// list form: "https", or "ftp,ftps").
void restrictProtocols(CURL* curl, const char* protocols);

// After a failed transfer: logs an ERROR line when the failure was a refused
// scheme (naming it and the address) or a reply over its cap; a lack of space
// has been logged already. True when it was any of these.
bool reportBoundedFailure(CURL* curl, CURLcode result, const BoundedSink* sink);

// True when the file system holding `folder` has `bytes` plus the margin free.
// Otherwise, or when it cannot be asked, logs an ERROR line and answers false.
bool hasRoomFor(const std::string& folder, uint64_t bytes);

namespace transfer_bounds {
// Replaces how free space is measured (null: statvfs), for tests that cannot
// fill a disk. Returns the free bytes of the file system holding a folder, or a
// negative number when it cannot be asked.
using FreeSpaceProbe = int64_t (*)(const std::string& folder);
void setFreeSpaceProbeForTesting(FreeSpaceProbe probe);
}  // namespace transfer_bounds

}  // namespace qvp
