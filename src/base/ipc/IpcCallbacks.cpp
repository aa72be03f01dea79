#include "src/base/ipc/IpcCallbacks.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "app/Tovmira2Requests.h"
#include "src/base/CapScanCallback.h"
#include "src/base/QvpContext.h"
#include "src/base/events/EventsDispatcher.h"
#include "src/base/ipc/RizezeCommand.h"
#include "src/base/ipc/RizezeEventQueue.h"
#include "src/base/ipc/IpcRequestWorkers.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ThreatReporting.h"
#include "src/dlp/cap/network/SpooledRequest.h"
#include "src/dlp/cap/scanners/TransferContext.h"
#include "src/util/ConsoleUser.h"
#include "src/util/FileDescriptor.h"
#include "src/util/IpcRefusals.h"
#include "src/util/Logger.h"
#include "src/util/OpenAsUser.h"
#include "src/util/StringUtils.h"

namespace qvp {
namespace ipc_callbacks {

namespace {

const char CLIPBOARD_REQUEST_PREFIX[] = "\nappName: QVPCbAgent";
// The clipboard text follows the line that holds this mark.
const char CLIPBOARD_SIZE_MARK[] = "size:";
const char CLIPBOARD_SCAN_NAME[] = "Clipboard";
const char CLIPBOARD_MIME_TYPE[] = "text/x-qvpclipboard";
// The notifier sends a password alone with this beginning; it is dispatched as a
// PUT command.
const char PASSWORD_REQUEST_PREFIX[] = "pass:";
const char PASSWORD_COMMAND_PREFIX[] = "PUT:";

// Notifier requests that carry a secret after these beginnings: a proxy password,
// an offline password code.
const char* const SECRET_REQUEST_PREFIXES[] = {"SET:PROXY:INFO", "PUT:OTP", PASSWORD_REQUEST_PREFIX};
const char HIDDEN_TEXT[] = "***";
// Characters of a request shown in its log line.
const size_t LOG_TAG_LENGTH = 39;

const char SCAN_VERDICT_BLOCK[] = "true";
const char SCAN_VERDICT_ALLOW[] = "false";
const char CLIPBOARD_VERDICT_BLOCK[] = "block";
const char CLIPBOARD_VERDICT_ALLOW[] = "allow";

// The requests judged off the server's thread, each kind by workers of its
// own so that none waits behind another's: the proxy's uploads, the clipboard
// text, the encrypted-USB application's file scans. Made when the server comes
// up, ended when it has shut down; touched on the server's thread only.
struct RequestWorkers {
  std::unique_ptr<IpcRequestWorkers> uploads;
  std::unique_ptr<IpcRequestWorkers> clipboard;
  std::unique_ptr<IpcRequestWorkers> fileScans;
};
RequestWorkers g_requestWorkers;

// Who asks, told by the first bytes of the request.
enum class RequestKind {
  TovmiraScan,      // the encrypted-USB application asks whether a file may leave
  TovmiraReport,    // the encrypted-USB application reports a file operation
  ProxyVerdict,     // the network-DLP proxy asks for an upload's verdict
  NotifierCommand,  // the notifier's text commands
  ClipboardText,    // the clipboard agent asks whether its text may be pasted
};

RequestKind kindOf(const std::string& request) {
  if (str::startsWith(request, TOVMIRA2_REQUEST_PREFIX)) {
    return str::startsWith(request, TOVMIRA2_SCAN_REQUEST_MARK, strlen(TOVMIRA2_REQUEST_PREFIX))
               ? RequestKind::TovmiraScan
               : RequestKind::TovmiraReport;
  }
  if (str::startsWith(request, RIZEZE_REQUEST_PREFIX)) return RequestKind::ProxyVerdict;
  if (!str::startsWith(request, CLIPBOARD_REQUEST_PREFIX)) return RequestKind::NotifierCommand;
  return RequestKind::ClipboardText;
}

// The clipboard text runs from the line after the first "size:" to the end; the
// size itself is not read. Without the mark it follows the first line feed, and
// without a line feed it is the whole request.
size_t clipboardTextStart(const std::string& request) {
  size_t start = request.find(CLIPBOARD_SIZE_MARK);
  if (start == std::string::npos) start = 0;
  const size_t lineFeed = request.find('\n', start);
  return lineFeed == std::string::npos ? start : lineFeed + 1;
}

// The beginning of a request as its log line shows it, on one line. Secrets are
// left out: clipboard text entirely, and whatever follows the name of a command
// that carries one.
std::string logTag(const std::string& request, RequestKind kind) {
  std::string tag = request.substr(0, LOG_TAG_LENGTH);
  if (kind == RequestKind::ClipboardText) {
    tag.resize(std::min(tag.size(), clipboardTextStart(request)));
  } else if (kind == RequestKind::NotifierCommand) {
    for (const char* secretPrefix : SECRET_REQUEST_PREFIXES) {
      if (str::startsWith(request, secretPrefix)) {
        tag = std::string(secretPrefix) + HIDDEN_TEXT;
        break;
      }
    }
  }
  std::replace(tag.begin(), tag.end(), '\n', '_');
  std::replace(tag.begin(), tag.end(), '\r', '_');
  return tag;
}

// The policies that apply to `transfer`; empty when none does.
cf::PolicySet policiesFor(const cf::ScannerConfig& config, const cf::tc::TransferContext& transfer) {
  cf::PolicySet policies;
  cf::getTransferContextPolicies(config, transfer, policies, nullptr);
  return policies;
}

cf::PolicySet tovmiraPolicies(QvpContext& context) {
  cf::tc::TransferContext transfer;
  transfer.appName = cf::TOVMIRA_PLACEHOLDER;
  return policiesFor(context.scannerConfig(), transfer);
}

// The user a scan's lines are counted for (the peer without its process).
std::string requesterText(uid_t uid) {
  IpcPeer user;
  user.uid = uid;
  return ipcPeerText(user);
}

// Whether the file that the encrypted-USB application asks about may leave its
// container: "true" blocks it. Files the policies do not cover, and requests
// without a file, are let through. The file is scanned only as the user
// `requester` can open it, so that no verdict tells about a file the user cannot
// read: such a file is let through unscanned, as a missing one is.
std::string scanTovmiraFile(const std::string& request, uid_t requester, QvpContext& context) {
  std::string path;
  if (!parseTovmiraScanCommand(request, path)) return SCAN_VERDICT_ALLOW;
  cf::ScannerConfig& config = context.scannerConfig();
  const cf::PolicySet policies = tovmiraPolicies(context);
  if (policies.empty()) return SCAN_VERDICT_ALLOW;
  const FileDescriptor file(file_util::openRegularFileAsUser(path, requester));
  if (!file.valid()) return SCAN_VERDICT_ALLOW;
  cf::ScanContext scan(path, policies, &config, cf::FILE_OPERATION_TRANSFER, &cf::capScanCallback, &context,
                       config.services(), cf::ProcessInfo(cf::TOVMIRA_PLACEHOLDER), nullptr, nullptr);
  scan.stopOrder = IpcRequestWorkers::judgementStopOrder();
  scan.requester = requesterText(requester);
  return cf::scanFileByDescriptor(scan, config, file.get()) == 1 ? SCAN_VERDICT_BLOCK : SCAN_VERDICT_ALLOW;
}

cf::PolicySet clipboardPolicies(QvpContext& context) {
  cf::tc::TransferContext transfer;
  transfer.flags = cf::tc::TRANSFER_CLIPBOARD;
  return policiesFor(context.scannerConfig(), transfer);
}

cf::ScanContext clipboardScanContext(const cf::PolicySet& policies, QvpContext& context) {
  cf::ScannerConfig& config = context.scannerConfig();
  cf::ScanContext scan(CLIPBOARD_SCAN_NAME, policies, &config, cf::FILE_OPERATION_CLIPBOARD, &cf::capScanCallback,
                       &context, config.services(), cf::ProcessInfo(""), nullptr, nullptr);
  scan.mimeType = CLIPBOARD_MIME_TYPE;
  scan.notAFile = true;
  scan.stopOrder = IpcRequestWorkers::judgementStopOrder();
  return scan;
}

// The clipboard agent's verdict: "block" or "allow", and no reply at all while no
// policy watches the clipboard. Always answered; its lines only with `lines`.
bool executeQVPCbAgentCommand(const std::string& request, uid_t requester, std::string& reply, QvpContext& context,
                              bool lines) {
  reply.clear();
  const size_t textStart = clipboardTextStart(request);
  const char* text = request.data() + textStart;
  const size_t length = request.size() - textStart;

  cf::ScannerConfig& config = context.scannerConfig();
  const cf::PolicySet policies = clipboardPolicies(context);
  if (!policies.empty()) {
    cf::ScanContext scan = clipboardScanContext(policies, context);
    scan.requester = requesterText(requester);
    const bool blocked = cf::scanBuffer(text, length, config, scan);
    if (blocked && lines) QLOG_INFO("blocked clipboard of size: %u", static_cast<unsigned>(length));
    reply = blocked ? CLIPBOARD_VERDICT_BLOCK : CLIPBOARD_VERDICT_ALLOW;
  }
  if (lines) QLOG_INFO("Replied: %zu bytes: %.24s...", reply.size(), reply.c_str());
  return true;
}

// A block of a peer's request decided without judging it, for `reason`: a WARN
// line that names `what` was blocked, and the event of a block in `scan`, both
// through the per-user limit of refusals.
void reportUnjudged(cf::ScanContext& scan, const char* what, uint64_t size, const std::string& reason) {
  if (!ipcRequestRefusalIsLogged()) return;
  QLOG_WARN("%s of %llu bytes blocked: %s", what, static_cast<unsigned long long>(size), reason.c_str());
  scan.fileSize = static_cast<int64_t>(size);
  cf::reportUnjudgedBlock(scan, reason);
}

// The event that sums up the refusals a user's requests got in an interval
// beyond the first, which had its own.
void reportRefusalSummary(uid_t uid, unsigned long refusals, QvpContext& context) {
  cf::ScannerConfig& config = context.scannerConfig();
  cf::ScanContext scan("Requests of peer uid: " + std::to_string(static_cast<unsigned long>(uid)), cf::PolicySet(),
                       &config, cf::FILE_OPERATION_TRANSFER, &cf::capScanCallback, &context, config.services(),
                       cf::ProcessInfo(""), nullptr, nullptr);
  scan.notAFile = true;
  cf::reportUnjudgedBlock(scan, std::to_string(refusals) + " more requests refused, not logged one by one");
}

// The workers that judge requests of `kind`; null for a kind judged on the
// server's thread.
IpcRequestWorkers* workersFor(RequestKind kind) {
  switch (kind) {
    case RequestKind::ProxyVerdict:
      return g_requestWorkers.uploads.get();
    case RequestKind::ClipboardText:
      return g_requestWorkers.clipboard.get();
    case RequestKind::TovmiraScan:
      return g_requestWorkers.fileScans.get();
    default:
      return nullptr;
  }
}

}  // namespace

bool handlePipeEvent(const std::string& request, const IpcPeer& peer, std::string& reply, void* userData) {
  QvpContext* context = static_cast<QvpContext*>(userData);
  const RequestKind kind = kindOf(request);
  // A user's answered requests have their lines up to a bound, counted as they
  // are written: a refused request whose lines are dropped costs none.
  int linesDecision = -1;
  const auto lines = [&] {
    if (linesDecision < 0) linesDecision = ipcRequestLinesAreLogged(peer.uid) ? 1 : 0;
    return linesDecision == 1;
  };
  // Logged in this function's name, though it may be written from the holder.
  const LogHelper received{__FILE__, __func__, __LINE__, LOG_LEVEL_INFO};
  IpcRequestRefusals refusals(peer.uid);
  refusals.logFirstLine([&] {
    if (!lines()) return;
    received("Received: '%s..', %u bytes", logTag(request, kind).c_str(), static_cast<unsigned>(request.size()));
  });

  if (kind == RequestKind::TovmiraScan || kind == RequestKind::TovmiraReport) {
    bool result = true;
    if (kind == RequestKind::TovmiraScan) {
      reply = scanTovmiraFile(request, peer.uid, *context);
    } else {
      result = executeTovmira2Command(request, peer.uid, reply, context->devicesList());
    }
    if (refusals.refusalCounted()) return result;
    refusals.logHeldLine();
    if (lines()) QLOG_INFO("Replied: %zu bytes: %.24s...", reply.size(), reply.c_str());
    return result;
  }
  if (kind == RequestKind::NotifierCommand) {
    // Other commands are handed on as they are, not copied: a request may be 64 MiB.
    bool result = false;
    if (str::startsWith(request, PASSWORD_REQUEST_PREFIX)) {
      result = context->commandsDispatcher().execute(PASSWORD_COMMAND_PREFIX + request, reply);
    } else {
      result = context->commandsDispatcher().execute(request, reply);
    }
    if (refusals.refusalCounted()) return result;
    refusals.logHeldLine();
    if (lines()) QLOG_INFO("Replied: %zu bytes: \"%.22s...\"", reply.size(), reply.c_str());
    return result;
  }
  // The proxy's and the clipboard agent's requests: their first line goes before any line of theirs.
  refusals.logHeldLine();
  if (kind == RequestKind::ProxyVerdict) return rizezeCommand(request, reply, *context);
  return executeQVPCbAgentCommand(request, peer.uid, reply, *context, lines());
}

bool judgeHandedOff(const IpcHandOff& request, std::string& reply, QvpContext& context) {
  const IpcRequestSpool* spool = request.spool();
  if (spool == nullptr) return handlePipeEvent(request.request(), request.peer(), reply, &context);
  const SpooledRequest spooled(spool->fd(), spool->size());
  if (spooled.size() <= RIZEZE_IN_MEMORY_LIMIT) {
    // Spooled only while it arrived: judged in memory, as every request of its size.
    std::string text;
    if (!spooled.read(0, static_cast<size_t>(spooled.size()), text)) {
      reply = unjudgedReply(request, "its spool is unreadable", context);
      return true;
    }
    return handlePipeEvent(text, request.peer(), reply, &context);
  }
  const RequestKind kind = kindOf(request.beginning());
  QLOG_INFO("Received: '%s..', %llu bytes, spooled", logTag(request.beginning(), kind).c_str(),
            static_cast<unsigned long long>(spooled.size()));
  // Only the proxy's uploads are judged from their spool.
  if (kind == RequestKind::ProxyVerdict) return rizezeCommand(spooled, reply, context);
  reply = unjudgedReply(request, "too long to be judged: " + std::to_string(spooled.size()) + " bytes", context);
  return true;
}

std::string unjudgedReply(const IpcHandOff& request, const std::string& reason, QvpContext& context) {
  const RequestKind kind = kindOf(request.beginning());
  // Its line and event count among its user's refusals.
  IpcRequestRefusals refusals(request.peer().uid);
  if (kind == RequestKind::ProxyVerdict) {
    return rizezeUnjudgedReply(request.beginning(), request.size(), reason, context);
  }
  if (kind == RequestKind::TovmiraScan) {
    const cf::PolicySet policies = tovmiraPolicies(context);
    // As judged: a file no policy covers may leave.
    if (policies.empty()) return SCAN_VERDICT_ALLOW;
    std::string path;
    parseTovmiraScanCommand(request.beginning(), path);
    cf::ScannerConfig& config = context.scannerConfig();
    cf::ScanContext scan(path, policies, &config, cf::FILE_OPERATION_TRANSFER, &cf::capScanCallback, &context,
                         config.services(), cf::ProcessInfo(cf::TOVMIRA_PLACEHOLDER), nullptr, nullptr);
    // The file is named by the user and was not opened: the agent neither
    // hashes nor shadows it.
    scan.notAFile = true;
    reportUnjudged(scan, "encrypted-USB scan request", request.size(), reason);
    return SCAN_VERDICT_BLOCK;
  }
  if (kind != RequestKind::ClipboardText) return std::string();
  const cf::PolicySet policies = clipboardPolicies(context);
  // As judged: no reply while nothing watches the clipboard.
  if (policies.empty()) return std::string();
  cf::ScanContext scan = clipboardScanContext(policies, context);
  reportUnjudged(scan, "clipboard text", request.size(), reason);
  return CLIPBOARD_VERDICT_BLOCK;
}

void startRequestWorkers(QvpContext& context, IpcRequestWorkers::Judge judge) {
  QvpContext* agent = &context;
  if (!judge) {
    judge = [agent](const IpcHandOff& request, std::string& reply) { return judgeHandedOff(request, reply, *agent); };
  }
  const IpcRequestWorkers::Unjudged unjudged = [agent](const IpcHandOff& request, const std::string& reason) {
    return unjudgedReply(request, reason, *agent);
  };
  // A judgement's findings wait for its fate: one dropped as late leaves no
  // block that the upload did not get.
  const IpcRequestWorkers::BeginJudgement holdFindings = [agent]() -> IpcRequestWorkers::Settle {
    auto held = std::make_shared<EventsDispatcher::HeldFindings>(agent->eventsDispatcher());
    return [held](const std::string& dropped) { held->release(dropped); };
  };
  g_requestWorkers.uploads =
      std::make_unique<IpcRequestWorkers>(judge, unjudged, IpcRequestWorkers::WORKER_COUNT, holdFindings);
  g_requestWorkers.clipboard = std::make_unique<IpcRequestWorkers>(judge, unjudged, 1, holdFindings);
  g_requestWorkers.fileScans = std::make_unique<IpcRequestWorkers>(judge, unjudged, 1, holdFindings);
  setIpcRefusalSummaryHandler(
      [agent](uid_t uid, unsigned long refusals) { reportRefusalSummary(uid, refusals, *agent); });
}

void stopRequestWorkers() {
  // Requests being judged get their verdicts within the workers' grace; those
  // still waiting their answers without one. The three stop side by side.
  std::vector<std::thread> stops;
  for (std::unique_ptr<IpcRequestWorkers>* workers :
       {&g_requestWorkers.uploads, &g_requestWorkers.clipboard, &g_requestWorkers.fileScans}) {
    if (*workers) stops.emplace_back([workers] { workers->reset(); });
  }
  for (std::thread& stop : stops) stop.join();
  setIpcRefusalSummaryHandler(nullptr);
}

bool ipcServerInitialized(const std::string& socketName, void* userData) {
  QvpContext* context = static_cast<QvpContext*>(userData);
  QLOG_DEBUG("IPC server at: '%s' is up and running.", socketName.c_str());
  startRequestWorkers(*context);
  RizezeEventQueueHolder& queue = context->rizezeEventQueue();
  if (!queue) {
    queue.publish(std::make_unique<RizezeEventQueue>(RizEzeEventProcessor(&context->scannerConfig())));
    RizezeEventData initialize;
    initialize.type = RizezeEventData::InitializeEvent;
    queue->addEvent(initialize);
  }
  return true;
}

bool ipcServerFinished(const std::string& socketName, void* userData) {
  QvpContext* context = static_cast<QvpContext*>(userData);
  QLOG_DEBUG("IPC server at: '%s' was shut down.", socketName.c_str());
  stopRequestWorkers();
  // The queue itself goes with the context, which stops its thread.
  if (context->rizezeEventQueue()) {
    RizezeEventData unload;
    unload.type = RizezeEventData::UnloadEvent;
    context->rizezeEventQueue()->addEvent(unload);
  }
  return true;
}

bool isPeerAllowed(const std::string& beginning, const IpcPeer& peer, void* userData) {
  (void)userData;
  if (peer.uid == 0) return true;
  // The daemon starts the proxy itself, and it keeps root: a proxy request from
  // anyone else would let them read or decide uploads.
  if (kindOf(beginning) == RequestKind::ProxyVerdict) {
    if (ipcRefusalIsLogged(peer.uid)) {
      QLOG_WARN("request refused for peer %s: proxy request not from root", ipcPeerText(peer).c_str());
    }
    return false;
  }
  // Everything else comes from the programs of the user at the screen.
  unsigned consoleUid = 0;
  getConsoleUserName(nullptr, &consoleUid, nullptr);
  if (peer.uid == consoleUid) return true;
  if (ipcRefusalIsLogged(peer.uid)) {
    QLOG_WARN("request refused for peer %s: neither root nor the console user", ipcPeerText(peer).c_str());
  }
  return false;
}

bool isAnsweredElsewhere(const std::string& beginning, const IpcPeer& peer, void* userData) {
  (void)userData;
  const RequestKind kind = kindOf(beginning);
  // Root's uploads may take long to judge, and so may the clipboard text of the
  // console user (up to 64 MiB) and a file the encrypted-USB application names:
  // none holds the other requests meanwhile.
  return (peer.uid == 0 && kind == RequestKind::ProxyVerdict) || kind == RequestKind::ClipboardText ||
         kind == RequestKind::TovmiraScan;
}

void handOffRequest(std::unique_ptr<IpcHandOff> request, void* userData) {
  if (IpcRequestWorkers* workers = workersFor(kindOf(request->beginning()))) {
    workers->take(std::move(request));
    return;
  }
  // A server run without its start-up callback: answered on its own thread.
  QvpContext& context = *static_cast<QvpContext*>(userData);
  std::string reply;
  if (!request->refusal().empty()) {
    reply = unjudgedReply(*request, request->refusal(), context);
  } else if (!judgeHandedOff(*request, reply, context)) {
    reply.clear();
  }
  request->releaseRequest();
  if (!reply.empty()) request->answer(reply);
}

const IpcServerCallbacks& serviceCallbacks() {
  static const IpcServerCallbacks callbacks{&handlePipeEvent,     &ipcServerInitialized, &ipcServerFinished,
                                            &isPeerAllowed,       &isAnsweredElsewhere,  &handOffRequest};
  return callbacks;
}

}  // namespace ipc_callbacks
}  // namespace qvp
