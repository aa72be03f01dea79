#include "src/dlp/cap/scanners/CapScanner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "src/dlp/cap/scanners/CapScannerHost.h"
#include "src/dlp/cap/scanners/CapScannersPool.h"
#include "src/util/KernelControlSocket.h"
#include "src/util/Logger.h"

// Maps the socket calls of this file onto kernel-control sockets: after every
// other header.
#include <sys/kern_control.h>
#include <sys/socket.h>
#include <sys/sys_domain.h>

namespace qvp {

const char QVPKAUTH_CONTROL_NAME[] = "com.varnholt.qvpclient.qvpkauth";

namespace {

const char* const ACTION_CODES[] = {"0", "1", "2", "3", "4"};

}  // namespace

CapRecordParse parseCapRequestRecord(const char* record, std::size_t length, CapRequest& request) {
  request = CapRequest();
  if (length > CAP_REQUEST_RECORD_SIZE) length = CAP_REQUEST_RECORD_SIZE;
  const void* nul = memchr(record, '\0', length);
  if (nul != nullptr) length = static_cast<size_t>(static_cast<const char*>(nul) - record);
  const std::string text(record, length);

  const size_t firstFeed = text.find('\n');
  if (firstFeed == std::string::npos) return CapRecordParse::REQUEST;
  const size_t secondFeed = text.find('\n', firstFeed + 1);
  if (secondFeed != std::string::npos && text.find('\n', secondFeed + 1) != std::string::npos) {
    // Split at the first line feeds, such a record would name another file than
    // the one held back; it is refused whole.
    request.ambiguous = true;
    request.path = text.substr(0, firstFeed);
    request.processName = text.substr(firstFeed + 1, secondFeed - firstFeed - 1);
    return CapRecordParse::REQUEST;
  }
  if (firstFeed == 0) return CapRecordParse::SKIPPED;
  request.path = text.substr(0, firstFeed);
  if (secondFeed == std::string::npos) return CapRecordParse::REQUEST;
  request.processName = text.substr(firstFeed + 1, secondFeed - firstFeed - 1);
  const std::string code = text.substr(secondFeed + 1);
  for (int action = 0; action <= KAUTH_SCREEN_CAPTURE; ++action) {
    if (code == ACTION_CODES[action]) {
      request.action = static_cast<KAuthFileAction>(action);
      break;
    }
  }
  return CapRecordParse::REQUEST;
}

CapScanner::CapScanner(bool connect) {
  if (connect) Initialize();
}

CapScanner::~CapScanner() {
  isStopRequested_ = true;
  closeSocket();
}

void CapScanner::closeSocket() {
  if (socket_ >= 0) {
    close(socket_);
    socket_ = -1;
  }
}

void CapScanner::Initialize() {
  SetupConnection();
  if (isStopRequested_) {
    closeSocket();
    return;
  }
  try {
    SetPid();
  } catch (const std::exception&) {
    closeSocket();
    throw;
  }
}

void CapScanner::SetupConnection() {
  socket_ = socket(PF_SYSTEM, SOCK_STREAM, SYSPROTO_CONTROL);
  if (socket_ < 0) {
    socket_ = -1;
    throw std::runtime_error("CapScanner::SetupConnection(): socket() FAILED");
  }
  if (fcntl(socket_, F_SETFD, FD_CLOEXEC) != 0) {
    const int error = errno;
    QLOG_ERROR("Failed to set FD_CLOEXEC flag. errno: %d, %s", error, strerror(error));
    throw std::runtime_error("CapScanner::SetupConnection(): socket() FAILED");
  }
  const KernelControlStep failed = connectKernelControl(socket_, QVPKAUTH_CONTROL_NAME);
  if (failed == KernelControlStep::RESOLVE) {
    const int error = errno;
    closeSocket();
    throw std::runtime_error(std::string("CapScanner::SetupConnection(): ioctl() CTLIOCGINFO FAILED: ") +
                             strerror(error));
  }
  if (failed == KernelControlStep::CONNECT) {
    closeSocket();
    throw std::runtime_error("CapScanner::SetupConnection(): connect() FAILED");
  }
}

void CapScanner::SetPid() {
  const int pid = static_cast<int>(getpid());
  if (setsockopt(socket_, SYSPROTO_CONTROL, QVP_CAP_KCTL_USPID, &pid, sizeof(pid)) != 0) {
    throw std::runtime_error(std::string("setsockopt FAILED for QVP_CAP_KCTL_USPID: ") + strerror(errno));
  }
}

void CapScanner::Uninitialize() { closeSocket(); }

int CapScanner::GetFileAndProcessName(CapRequest& request) {
  for (;;) {
    request = CapRequest();
    char record[CAP_REQUEST_RECORD_SIZE];
    memset(record, 0, sizeof(record));
    socklen_t length = sizeof(record);
    if (getsockopt(socket_, SYSPROTO_CONTROL, QVP_CAP_KCTL_FILE_AND_PROCESS_NAME, record, &length) != 0) {
      const int error = errno;
      if (error == EAGAIN) {
        if (isStopRequested_ || isRetireRequested_) return EAGAIN;
        continue;
      }
      if (error == ENODATA) {
        QLOG_WARN("getsockopt() FAILED for QVP_CAP_KCTL_FILE_AND_PROCESS_NAME; kErrno: ENODATA");
        return ENODATA;
      }
      QLOG_ERROR("getsockopt() FAILED for QVP_CAP_KCTL_FILE_AND_PROCESS_NAME; kErrno: %d", error);
      return error;
    }
    // The whole buffer: a record without its NUL ends where the buffer does.
    if (parseCapRequestRecord(record, sizeof(record), request) == CapRecordParse::REQUEST) return 0;
  }
}

int CapScanner::SetFileScanResult(int verdict) {
  if (setsockopt(socket_, SYSPROTO_CONTROL, QVP_CAP_KCTL_SCAN_RESULT, &verdict, sizeof(verdict)) == 0) return 0;
  const int error = errno;
  if (error == ECANCELED) {
    QLOG_WARN("setsockopt() FAILED for QVP_CAP_KCTL_SCAN_RESULT; kErrno: ECANCELED");
  } else {
    QLOG_ERROR("setsockopt() FAILED for QVP_CAP_KCTL_SCAN_RESULT; kErrno: %d", error);
  }
  return error;
}

void CapScanner::ScanLoop(CapScannerHost& host) {
  bool retired = false;
  for (;;) {
    if (isStopRequested_) break;
    CapRequest request;
    const int read = GetFileAndProcessName(request);
    if (isStopRequested_) break;
    if (read == EAGAIN) {
      retired = isRetireRequested_;
      if (retired) break;
      continue;
    }
    if (read == ENODATA) {
      QLOG_WARN("GetFileAndProcessName() FAILED with ENODATA; continuing...");
      continue;
    }
    if (read != 0) {
      QLOG_ERROR("GetFileAndProcessName() FAILED; retCode: %d; breaking...", read);
      break;
    }

    int verdict = 0;
    bool transfer = false;
    if (request.ambiguous) {
      QLOG_WARN("Request with a line feed in its file or process name refused unscanned: %s",
                request.path.c_str());
      verdict = 1;
    } else if (request.action == KAUTH_DELETE_NOW) {
      if (remove(request.path.c_str()) != 0) {
        const int error = errno;
        QLOG_DEBUG("Unable to block file: %s, error no: %d - %s", request.path.c_str(), error, strerror(error));
      } else {
        QLOG_DEBUG("Blocked the file: %s", request.path.c_str());
      }
    } else if (request.action == KAUTH_SCREEN_CAPTURE) {
      verdict = screenCaptureVerdict(host);
    } else {
      transfer = true;
      verdict = fileTransferVerdict(host, request);
    }

    const int sent = SetFileScanResult(verdict);
    if (transfer && isStopRequested_) break;
    if (sent == 0) continue;
    if (sent == ECANCELED) {
      QLOG_WARN("SetScanResult() failed with ECANCELED; fileName: %s; processName: %s; continuing...",
                request.path.c_str(), request.processName.c_str());
      continue;
    }
    QLOG_ERROR("SetScanResult() failed; retCode: %d fileName: %s; processName: %s; breaking...", sent,
               request.path.c_str(), request.processName.c_str());
    break;
  }
  if (isStopRequested_) {
    QLOG_DEBUG("isStopRequested_; exiting scan loop");
  } else if (retired) {
    QLOG_DEBUG("stand-in scanner retired; exiting scan loop");
  } else {
    QLOG_ERROR("communication error; exiting scan loop");
  }
}

}  // namespace qvp
