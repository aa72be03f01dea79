#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "src/util/NonCopyable.h"

namespace qvp {

class CapScannerHost;

// The name under which the file-authorization extension registers its control.
extern const char QVPKAUTH_CONTROL_NAME[];

// Options of the file-authorization control, at level SYSPROTO_CONTROL.
enum CapKctlOption : int {
  // get: the next request record, into a buffer of CAP_REQUEST_RECORD_SIZE bytes
  QVP_CAP_KCTL_FILE_AND_PROCESS_NAME = 1,
  // set: the verdict on the request last read, a 4-byte int (1 block, 0 allow)
  QVP_CAP_KCTL_SCAN_RESULT = 2,
  // set: the daemon's process id, a 4-byte int
  QVP_CAP_KCTL_USPID = 3,
};

constexpr std::size_t CAP_REQUEST_RECORD_SIZE = 2050;

// What the extension asks about a file.
enum KAuthFileAction : int {
  KAUTH_FILE_OPERATION = 0,  // a file operation without a channel
  KAUTH_DELETE_NOW = 1,
  KAUTH_REMOVABLE_DEVICE = 2,
  KAUTH_NETWORK_SHARE = 3,
  KAUTH_SCREEN_CAPTURE = 4,
};

// One request record: the path, a line feed, the process name, a line feed, the
// operation code as decimal text.
struct CapRequest {
  std::string path;
  std::string processName;
  KAuthFileAction action = KAUTH_FILE_OPERATION;
  // The record holds more than two line feeds: a path or process name holds one,
  // so the fields cannot be told apart and the request is refused unscanned.
  bool ambiguous = false;
};

// How a record read.
enum class CapRecordParse {
  REQUEST,  // `request` is filled (the path may be empty when the record has no line feed)
  SKIPPED,  // the record began with a line feed: it is not answered
};

// Reads the record in the first `length` bytes of `record` (at most
// CAP_REQUEST_RECORD_SIZE are looked at); it ends at the first NUL, or at the
// end of those bytes without one. A code other than "0" to "4" counts as 0.
CapRecordParse parseCapRequestRecord(const char* record, std::size_t length, CapRequest& request);

// The daemon's end of one connection to the file-authorization extension: reads
// the file operations it holds back and answers each with a verdict of the
// content policies. Its pool runs it on a thread of its own.
class CapScanner : NonCopyable {
 public:
  // With `connect` the scanner connects at once (Initialize), letting its
  // exception pass.
  explicit CapScanner(bool connect);
  ~CapScanner();

  // Connects and registers the daemon's process id; throws std::runtime_error
  // when either fails, leaving the scanner unconnected.
  void Initialize();
  void SetupConnection();
  void SetPid();
  // Ends the loop at its next look at the flag (from any thread).
  void RequestStop() { isStopRequested_ = true; }
  // Ends the loop the next time a read finds no request: a request already
  // read is still answered (from any thread).
  void RequestRetire() { isRetireRequested_ = true; }
  void Uninitialize();

  // Reads the next request: 0 with `request` filled, otherwise the errno of the
  // read (EAGAIN after a stop or a retirement was requested, ENODATA, or any
  // other).
  int GetFileAndProcessName(CapRequest& request);
  // Serves requests until a stop is requested or the connection fails.
  void ScanLoop(CapScannerHost& host);
  // Counts one scanned transfer of `size` bytes by `name` in the transfer quota.
  static void UpdateTransfers(CapScannerHost& host, std::string name, long long size);

  bool isConnected() const { return socket_ >= 0; }

 private:
  // Sends `verdict` on the request last read: 0, or the errno of the failure.
  int SetFileScanResult(int verdict);
  int screenCaptureVerdict(CapScannerHost& host);
  int fileTransferVerdict(CapScannerHost& host, const CapRequest& request);
  void closeSocket();

  int socket_ = -1;
  std::atomic<bool> isStopRequested_{false};
  std::atomic<bool> isRetireRequested_{false};
};

}  // namespace qvp
