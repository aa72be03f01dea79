#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "src/base/server/TransferBounds.h"

namespace qvp {

class OptionsStore;

// Whole-file downloads from addresses the management server hands out. Each call
// is one blocking libcurl transfer that verifies the server as every transfer of
// the agent does, optionally through the proxy saved in the setting "proxy_info"
// (`options` may be null: no proxy). `timeoutSeconds` limits the whole transfer:
// above 180 it is 180, negative is 30, 0 is no limit. At most 4 redirects are
// followed, and only https is spoken, redirects included. A body larger than
// `maxBytes` (by its announced size or as it arrives) fails the transfer.
// Nothing throws; failures are logged and reported as false.

// What a download may bring when its caller names no other cap.
const uint64_t DOWNLOAD_CAP = KIT_ARCHIVE_CAP;

// Downloads `url` into `stream`. True when the transfer completed with a 2xx
// status and the stream took every byte.
bool downloadFile(const std::string& url, std::ostream& stream, const OptionsStore* options, long timeoutSeconds,
                  bool useProxy, uint64_t maxBytes = DOWNLOAD_CAP);

// Downloads `url` into the file `destination`, stored in the agent's encrypted
// stream format with `encrypt`. The data goes to a fresh temporary folder first,
// so `destination` only ever receives a complete file; that folder's file system
// must have room for the announced size (else `maxBytes`) and a margin before the
// first byte is written. True when it is in place.
bool downloadFile(const std::string& url, const std::string& destination, const OptionsStore* options,
                  long timeoutSeconds, bool useProxy, bool encrypt, uint64_t maxBytes);
// The same with DOWNLOAD_CAP (the shape the content engine is handed).
bool downloadFile(const std::string& url, const std::string& destination, const OptionsStore* options,
                  long timeoutSeconds, bool useProxy, bool encrypt);

// Downloads the kit archive of the encrypted-USB application, unpacks it in a
// private temporary folder and copies its members "Tovmira.app" and "Tovmira.exe"
// into `folder`. True when the application's executable is then in `folder`. The
// archive may bring at most `maxBytes`.
bool downloadTovmiraFile(const std::string& url, const std::string& folder, const OptionsStore* options,
                         uint64_t maxBytes = KIT_ARCHIVE_CAP);

namespace http_download {
// libcurl's write callback: appends the bytes to the std::ostream given as user
// data and reports them all as taken.
size_t curlWriteReplyDataCallback(void* data, size_t size, size_t count, void* stream);
// Runs the prepared transfer of `curl`; true for a 2xx status. A libcurl error
// (with `errorBuffer`, the handle's error buffer; a refused scheme or a body
// over the cap of `sink` named as such) or another status is logged. A transfer
// that gives no status counts as 200 when `noStatusMeansOk`.
bool performTransfer(CURL* curl, const char* errorBuffer, bool noStatusMeansOk, const BoundedSink* sink = nullptr);
// The whole-transfer time-out, in seconds, handed to libcurl by the last download.
long lastTimeoutForTesting();
}  // namespace http_download

}  // namespace qvp
