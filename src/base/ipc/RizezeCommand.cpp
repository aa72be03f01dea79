#include "src/base/ipc/RizezeCommand.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "src/base/CapScanCallback.h"
#include "src/base/QvpContext.h"
#include "src/base/ipc/IpcRequestWorkers.h"
#include "src/dlp/cap/scanners/CapScannersPool.h"
#include "src/dlp/cap/FileProperties.h"
#include "src/dlp/cap/FilterChainScanProvider.h"
#include "src/dlp/cap/ocr/Ocr.h"
#include "src/dlp/cap/ocr/OcrEngine.h"
#include "src/dlp/cap/network/RizezeJsonMail.h"
#include "src/dlp/cap/network/RizezeRequest.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ThreatReporting.h"
#include "src/dlp/cap/network/SpooledRequest.h"
#include "src/dlp/cap/scanners/TransferContext.h"
#include "src/dlp/cap/scanners/TransferQuota.h"
#include "src/dlp/cap/extract/FileMagic.h"
#include "src/dlp/cap/extract/FilterChain.h"
#include "src/util/IpcRefusals.h"
#include "src/util/Logger.h"
#include "src/util/Md5.h"
#include "src/util/OptionsStore.h"
#include "src/util/StringUtils.h"

namespace qvp {

const char RIZEZE_REQUEST_PREFIX[] = "rizeze auth_req\r\n";

namespace {

const char NOT_EXAMINED_REPLY[] = "{}";
const char VERDICT_REPLY_FORMAT[] = "{\"auth_code\":%d}";
const size_t REPLY_BUFFER_SIZE = 80;

const char BODY_SEPARATOR[] = "\r\n\r\n";
const char CHAT_SCAN_NAME[] = "Skype Chat";
const char MATTERMOST_PROCESS[] = "Mattermost";
const char MESSENGER_MESSAGE_FIELD[] = "body=";
const char SKYPE_MESSAGE_MEMBER[] = "content";
const char MATTERMOST_MESSAGE_MEMBER[] = "message";
const char JSON_CONTENT_TYPE[] = "application/json";
const char TEXT_CONTENT_TYPE[] = "text";

const char NO_SENDER[] = "unavailable";
// Whose uploads the proxy's are, as the lines about findings count them.
const char PROXY_REQUESTER[] = "uid: 0";
const char TRANSFER_LIMIT_NOTICE[] = "transfer_limit:Transfer Limit reached. File transfers blocked.";
const char BLOCK_TRANSFERS_OPTION[] = "is_block_transfers";

// Bytes handed to a filter chain per call, as a file is read; the file-level
// rules tell a content's type from its first such piece, as they do a file's.
const size_t CHAIN_FEED_SIZE = 256 * 1024;

const cf::FilePropertiesCheckOptions ALL_FILE_CHECKS{1, 1, 1, 1};

std::string verdictReply(int verdict) {
  char reply[REPLY_BUFFER_SIZE];
  snprintf(reply, sizeof reply, VERDICT_REPLY_FORMAT, verdict);
  return reply;
}

// The verdict of a scan that no stage blocked: whether a policy reported.
int unblockedVerdict(const cf::ScanContext& scan) { return scan.actionTaken ? RIZEZE_REPORTED : RIZEZE_ALLOW; }

// A text as the log may show it: its length and MD5, never its bytes, so that no
// inspected content reaches the log.
std::string lengthAndHash(const std::string& text) {
  std::string hash;
  Md5::compute(text.data(), text.size(), hash);
  return std::to_string(text.size()) + " bytes, md5 " + hash;
}

// The body of the request, in place: what follows its first "\r\n\r\n", empty
// without one.
std::string_view requestBody(const std::string& request) {
  const size_t separator = request.find(BODY_SEPARATOR);
  if (separator == std::string::npos) return std::string_view();
  return std::string_view(request).substr(separator + strlen(BODY_SEPARATOR));
}

// The scan context of an upload: its content is in memory, named `path` in
// reports, sent by the transfer's process to its destination.
cf::ScanContext transferScanContext(const std::string& path, RizEzeTransferInfo& info, const cf::PolicySet& policies,
                                    QvpContext& context) {
  cf::ScannerConfig& config = context.scannerConfig();
  cf::ScanContext scan(path, policies, &config, cf::FILE_OPERATION_TRANSFER, &cf::capScanCallback, &context,
                       config.services(), cf::ProcessInfo(info.processName.c_str()), info.destination.c_str(),
                       &info.email);
  scan.notAFile = true;
  // A judgement answered without (late, or at a stop) ends early.
  scan.stopOrder = IpcRequestWorkers::judgementStopOrder();
  // Only root's proxy is answered.
  scan.requester = PROXY_REQUESTER;
  return scan;
}

// Sender, then the recipients that are given, ';'-separated; a ',' inside a
// field separates recipients as well.
std::string recipientsOf(const cf::RizEzeEmailTransferInfo& email) {
  std::string recipients = email.from.empty() ? NO_SENDER : email.from;
  for (const std::string* field : {&email.to, &email.cc, &email.bcc}) {
    if (field->empty()) continue;
    recipients += ';';
    recipients += *field;
  }
  std::replace(recipients.begin(), recipients.end(), ',', ';');
  return recipients;
}

bool isChatRequest(const RizEzeTransferInfo& info) {
  if (info.hasFlag(RizEzeTransferInfo::SKYPE_CLIENT) || info.hasFlag(RizEzeTransferInfo::MESSENGER_SEND)) {
    return true;
  }
  return info.processName == MATTERMOST_PROCESS && info.contentType.size() >= 5 &&
         str::startsWith(info.contentType, TEXT_CONTENT_TYPE);
}

// The message of a Messenger form post: the "body=" field up to the next '&',
// percent-decoded ('+' stays). False when the form has no such field.
bool messengerMessage(std::string_view body, std::string& message) {
  const size_t field = body.find(MESSENGER_MESSAGE_FIELD);
  if (field == std::string_view::npos) return false;
  const size_t start = field + strlen(MESSENGER_MESSAGE_FIELD);
  const size_t end = std::min(body.find('&', start), body.size());
  message.clear();
  int decodedLength = 0;
  const size_t length = std::min<size_t>(end - start, static_cast<size_t>(INT32_MAX));
  char* decoded = curl_easy_unescape(nullptr, body.data() + start, static_cast<int>(length), &decodedLength);
  if (decoded != nullptr) {
    message.assign(decoded, static_cast<size_t>(decodedLength));
    curl_free(decoded);
  }
  return true;
}

// The message of a Skype or Mattermost JSON post, read where it stands in the
// body (which changes); a body that is no JSON object, or whose message is no
// string, gives an empty message. False when the message is an empty string.
bool jsonChatMessage(std::string& body, const char* member, std::string& message) {
  message.clear();
  std::string_view value;
  if (!jsonRootString(body, member, value)) return true;
  message.assign(value);
  return !message.empty();
}

// How the parts of an upload are scanned: each as a file, or, for a form, its
// short text fields together as one text.
enum class PartScan { EACH_AS_A_FILE, SHORT_FIELDS_JOINED };

// A new filter chain into the scan context, fed a file's read at a time from
// memory or from a spool file, so that the chain sees the same calls either way.
class ChainFeed {
 public:
  ChainFeed(cf::ScanContext& scan, const cf::ScannerConfig& config, PartScan parts, uint64_t length)
      : scan_(scan), provider_(scan, config), length_(length) {
    if (parts == PartScan::SHORT_FIELDS_JOINED) provider_.joinSmallTextFields();
  }

  // The piece at `offset`; false once the chain needs no more.
  bool feed(const char* data, size_t count, uint64_t offset) {
    const int result = chain_.processBytes(data, count, scan_.mimeType, offset, provider_, offset + count == length_);
    if (result == 1) {
      outcome_ = Outcome::BLOCKED;
      return false;
    }
    // The chain gave up: what it has is judged as at the end.
    if (result == -1) return false;
    if (scan_.stopRequested || scan_.stopOrdered()) {
      outcome_ = Outcome::STOPPED;
      return false;
    }
    return true;
  }

  // 1 when the chain stopped to block.
  int verdict() {
    if (outcome_ == Outcome::BLOCKED) return 1;
    if (outcome_ == Outcome::STOPPED) return 0;
    return provider_.flushJoinedFields();
  }

 private:
  enum class Outcome { FED, BLOCKED, STOPPED };

  cf::ScanContext& scan_;
  cf::FilterChain chain_;
  cf::FilterChainScanProvider provider_;
  uint64_t length_;
  Outcome outcome_ = Outcome::FED;
};

// Feeds `length` bytes through a new filter chain into the scan context, a
// file's read at a time; 1 when the chain stopped to block.
int runFilterChain(const char* data, size_t length, cf::ScanContext& scan, const cf::ScannerConfig& config,
                   PartScan parts = PartScan::EACH_AS_A_FILE) {
  ChainFeed feed(scan, config, parts, length);
  size_t offset = 0;
  do {
    const size_t count = std::min(CHAIN_FEED_SIZE, length - offset);
    if (!feed.feed(data + offset, count, offset)) break;
    offset += count;
  } while (offset < length);
  return feed.verdict();
}

// The transfer's content through a new filter chain, from memory or from its
// spool file.
int runFilterChainOverContent(const RizEzeTransferInfo& info, cf::ScanContext& scan, const cf::ScannerConfig& config,
                              PartScan parts) {
  if (info.spooled == nullptr) return runFilterChain(info.content, info.contentLength, scan, config, parts);
  ChainFeed feed(scan, config, parts, info.contentLength);
  const bool read = info.spooled->forEachPiece(info.contentOffset, info.contentLength, CHAIN_FEED_SIZE,
                                               [&feed](const char* data, size_t count, uint64_t offset) {
                                                 return feed.feed(data, count, offset);
                                               });
  if (!read) {
    // What could not be read cannot be judged.
    QLOG_WARN("rizeze auth_req blocked: its spooled content is unreadable");
    cf::reportUnjudgedBlock(scan, "its spooled content is unreadable");
    return 1;
  }
  return feed.verdict();
}

// The rules about a file itself (name, location, size, type), on the beginning
// of `data`; true to block.
bool fileRulesBlock(const char* data, size_t length, cf::ScanContext& scan, const cf::ScannerConfig& config) {
  return cf::checkFileProperties(data, std::min(length, CHAIN_FEED_SIZE), scan, config, ALL_FILE_CHECKS);
}

// A mail's list of files is bounded before any is read: past this many the
// upload is refused (blocked), as one whose content cannot all be judged.
constexpr size_t ATTACHMENT_COUNT_LIMIT = 10000;

// Each attachment of a JSON mail, decoded one at a time and freed after its
// scan, under its own name; true when one is to be blocked. A white-listed
// transfer ends the loop.
bool attachmentsBlock(const JsonMail& mail, cf::ScanContext& scan, const cf::ScannerConfig& config) {
  if (!mail.hasAttachmentList) return false;
  if (mail.attachmentEntries > ATTACHMENT_COUNT_LIMIT) {
    QLOG_WARN("rizeze auth_req refused: field attachments has %zu entries, over %zu", mail.attachmentEntries,
              ATTACHMENT_COUNT_LIMIT);
    cf::reportUnjudgedBlock(scan, "its attachments are over " + std::to_string(ATTACHMENT_COUNT_LIMIT));
    return true;
  }
  for (const JsonMailAttachment& attachment : mail.attachments) {
    std::string name;
    std::string bytes;
    decodeJsonAttachment(attachment, name, bytes);
    QLOG_DEBUG("Decoded content: fileName: %zu bytes, fileContent: %s", name.size(), lengthAndHash(bytes).c_str());
    scan.itemName = name;
    if (fileRulesBlock(bytes.data(), bytes.size(), scan, config)) return true;
    if (scan.whitelisted) return false;
    if (runFilterChain(bytes.data(), bytes.size(), scan, config) == 1) return true;
    if (scan.whitelisted) return false;
  }
  return false;
}

// The device checker's note that the transfer limit is reached: a volatile
// option, never written to the settings file.
bool transferLimitReached(const OptionsStore& options) {
  std::string value;
  return options.getVolatileOption(BLOCK_TRANSFERS_OPTION, value, "0") && atoi(value.c_str()) != 0;
}

// The application transfer quota: counts the upload, or tells the user and
// answers true when transfers are blocked.
bool transferQuotaBlocks(const RizEzeTransferInfo& info, QvpContext& context) {
  OptionsStore& options = context.options();
  if (options.getOptionInt("use.datatransfer.pols", 0) == 0 && options.getOptionInt("use.filetransfer.pols", 0) == 0) {
    return false;
  }
  const bool countsBytes = options.getOptionInt("app.data.transfers", 0) != 0;
  const bool countsFiles = !countsBytes && options.getOptionInt("app.file.transfers", 0) != 0;
  const bool counted = countsBytes || countsFiles;
  if (context.scannersPool().blockAllTransfers() || (counted && transferLimitReached(options))) {
    QLOG_INFO("Upload to '%s' blocked: the transfer limit is reached", info.destination.c_str());
    // The verdict does not wait for the notifier.
    context.notifierNotices().post(TRANSFER_LIMIT_NOTICE);
    return true;
  }
  if (countsBytes) {
    context.transferQuota().updateTransferredData(TRANSFER_BYTES, DATA_APPLICATION,
                                                  static_cast<int64_t>(info.contentLength));
  } else if (countsFiles) {
    context.transferQuota().updateTransferredData(TRANSFER_FILES, DATA_APPLICATION, 1);
  }
  return false;
}

}  // namespace

bool checkChatRequest(std::string body, RizEzeTransferInfo& info, const cf::PolicySet& policies, QvpContext& context,
                      std::string& reply) {
  reply = NOT_EXAMINED_REPLY;
  std::string message;
  if (info.hasFlag(RizEzeTransferInfo::MESSENGER_SEND)) {
    if (!messengerMessage(body, message)) return false;
  } else {
    const char* member =
        info.hasFlag(RizEzeTransferInfo::SKYPE_CLIENT) ? SKYPE_MESSAGE_MEMBER : MATTERMOST_MESSAGE_MEMBER;
    if (!jsonChatMessage(body, member, message)) return false;
  }
  // Only the message is scanned.
  std::string().swap(body);
  QLOG_DEBUG("Chat content message: %s", lengthAndHash(message).c_str());

  cf::ScannerConfig& config = context.scannerConfig();
  cf::ScanContext scan = transferScanContext(CHAT_SCAN_NAME, info, policies, context);
  Md5::compute(message.data(), message.size(), scan.contentHash);
  scan.fileSize = static_cast<int64_t>(message.size());
  const bool blocked = cf::scanBuffer(message.data(), message.size(), config, scan);
  reply = verdictReply(blocked ? RIZEZE_BLOCK : unblockedVerdict(scan));
  return true;
}

bool extractJsonMail(std::string body, RizEzeTransferInfo& info, JsonMail& mail) {
  mail.text = decodeJsonBody(std::move(body), info.contentType);
  const bool parsed = parseJsonEmail(mail, info.email);
  const cf::RizEzeEmailTransferInfo& email = info.email;
  QLOG_DEBUG("Sender: %zu bytes, to: %zu bytes, cc: %zu bytes, bcc: %zu bytes, subject: %s, body: %s",
             email.from.size(), email.to.size(), email.cc.size(), email.bcc.size(),
             lengthAndHash(email.subject).c_str(), lengthAndHash(email.body).c_str());
  const bool hasAttachments = mail.hasAttachmentList && mail.attachmentEntries > 0;
  return parsed && (!email.subject.empty() || !email.body.empty() || hasAttachments);
}

int scanRizezeTransfer(RizEzeTransferInfo& info, const JsonMail* mail, cf::ScanContext& scan,
                       const cf::ScannerConfig& config) {
  if (info.hasFlag(RizEzeTransferInfo::KNOWN_CONTENT) && config.isFileWhitelisted(scan)) return RIZEZE_ALLOW;

  const cf::RizEzeEmailTransferInfo& email = info.email;
  if (!email.subject.empty() && cf::scanBuffer(email.subject.data(), email.subject.size(), config, scan)) {
    return RIZEZE_BLOCK;
  }

  const bool multipart = info.hasFlag(RizEzeTransferInfo::MULTIPART);
  if (!info.hasFlag(RizEzeTransferInfo::MAIL) && !multipart) {
    const std::string_view beginning = info.contentBeginning();
    if (fileRulesBlock(beginning.data(), beginning.size(), scan, config)) return RIZEZE_BLOCK;
    if (scan.whitelisted) return unblockedVerdict(scan);
  } else if (mail != nullptr) {
    // The body is scanned once, as text, and the mail ends with its attachments:
    // its request body is the JSON text already read.
    if (!mail->text.empty() && !email.body.empty() &&
        cf::scanBuffer(email.body.data(), email.body.size(), config, scan)) {
      return RIZEZE_BLOCK;
    }
    return attachmentsBlock(*mail, scan, config) ? RIZEZE_BLOCK : unblockedVerdict(scan);
  }

  if (info.hasFlag(RizEzeTransferInfo::KNOWN_CONTENT)) {
    if (scan.mimeType.empty()) cf::FileMagic::instance().file(scan.path, scan.mimeType, 0);
    if (ocr_core::isOCRSupported(scan.mimeType)) {
      if (config.checkFileType(scan)) return RIZEZE_BLOCK;
      const int ocr = cf::handleOCR(scan, config);
      QLOG_INFO("got OCR result: %u, for: '%s','%s'", static_cast<unsigned>(ocr), scan.mimeType.c_str(),
                scan.path.c_str());
      // Text that did not come in time blocks, and says so.
      if (ocr == 3) cf::reportUnjudgedBlock(scan, "the text of its picture was not read in time");
      if (ocr == 1 || ocr == 3) return RIZEZE_BLOCK;
      if (ocr == 2 && !multipart) return unblockedVerdict(scan);
    }
    if (multipart) scan.mimeType.clear();
  }

  // A form of many fields is judged in one pass over their text, not typed and
  // scanned part by part.
  const PartScan parts = multipart ? PartScan::SHORT_FIELDS_JOINED : PartScan::EACH_AS_A_FILE;
  if (runFilterChainOverContent(info, scan, config, parts) == 1) return RIZEZE_BLOCK;
  return unblockedVerdict(scan);
}

namespace {

// The policies that watch the network traffic of `program`.
cf::PolicySet networkPolicies(const std::string& program, QvpContext& context) {
  cf::tc::TransferContext transfer;
  transfer.appName = program.c_str();
  transfer.flags = cf::tc::TRANSFER_NETWORK_TRAFFIC;
  cf::PolicySet policies;
  cf::getTransferContextPolicies(context.scannerConfig(), transfer, policies, nullptr);
  return policies;
}

// The policies that watch the network traffic of the transfer's program.
cf::PolicySet networkPolicies(const RizEzeTransferInfo& info, QvpContext& context) {
  return networkPolicies(info.processName, context);
}

// A block decided without judging what the upload holds, for `reason`: its own
// WARN line, and the event of a block under the transfer's policies, both
// through the per-user limit of refusals of the peer that sent it.
std::string blockUnjudged(RizEzeTransferInfo& info, const cf::PolicySet& policies, const std::string& reason,
                          uint64_t size, QvpContext& context) {
  if (!ipcRequestRefusalIsLogged()) return verdictReply(RIZEZE_BLOCK);
  QLOG_WARN("rizeze auth_req to '%s' blocked: %s", info.destination.c_str(), reason.c_str());
  cf::ScanContext scan = transferScanContext(info.fileName, info, policies, context);
  scan.fileSize = static_cast<int64_t>(size);
  if (info.hasFlag(RizEzeTransferInfo::MAIL)) scan.recipients = recipientsOf(info.email);
  cf::reportUnjudgedBlock(scan, reason);
  return verdictReply(RIZEZE_BLOCK);
}

// The steps after the parse, for a request in memory (`request`) or spooled
// (`request` null): the ignore rules, the policies, chat and JSON mail, the
// quota and the scan.
std::string judgeTransfer(RizEzeTransferInfo& info, const std::string* request, uint64_t requestSize,
                          QvpContext& context) {
  // A header block that cannot be read hides who sends what where: blocked
  // whatever the program.
  if (!info.refusal.empty()) {
    return blockUnjudged(info, networkPolicies(info, context), info.refusal, requestSize, context);
  }
  const bool ignored = ignoreRizezeRequest(info);
  QLOG_INFO("%s request to: '%s', content: '%s', length: %u, proc: '%s'", ignored ? "ignoring" : "scanning",
            info.destination.c_str(), info.contentType.c_str(), static_cast<unsigned>(requestSize),
            info.processName.c_str());
  if (ignored) return NOT_EXAMINED_REPLY;

  cf::ScannerConfig& config = context.scannerConfig();
  const cf::PolicySet policies = networkPolicies(info, context);
  if (policies.empty()) return NOT_EXAMINED_REPLY;

  const bool chat = isChatRequest(info);
  const bool jsonMailKind =
      info.hasFlag(RizEzeTransferInfo::MAIL) && info.contentType.find(JSON_CONTENT_TYPE) != std::string::npos;
  // A chat message or a JSON mail is read from its whole body as one JSON text
  // or form: a spooled one is read back when that is bounded. Longer, or
  // unreadable, it cannot all be judged, and is refused.
  std::string body;
  if (chat || jsonMailKind) {
    if (request != nullptr) {
      body = requestBody(*request);
    } else {
      const uint64_t length = info.spooled->size() - info.bodyOffset;
      if (length > RIZEZE_WHOLE_BODY_LIMIT) {
        return blockUnjudged(info, policies,
                             std::string("a ") + (chat ? "chat" : "JSON mail") + " body of " +
                                 std::to_string(length) + " bytes is not read whole",
                             requestSize, context);
      }
      if (!info.spooled->read(info.bodyOffset, static_cast<size_t>(length), body)) {
        return blockUnjudged(info, policies, "its spooled content is unreadable", requestSize, context);
      }
    }
  }
  std::string reply;
  // The chat's reading changes the body where it stands: a JSON mail reads its own copy.
  if (chat && checkChatRequest(jsonMailKind ? std::string(body) : std::move(body), info, policies, context, reply)) {
    return reply;
  }

  JsonMail mail;
  const bool jsonMail = jsonMailKind && extractJsonMail(std::move(body), info, mail);

  cf::ScanContext scan = transferScanContext(info.fileName, info, policies, context);
  scan.contentHash = info.contentMd5;
  scan.fileSize = static_cast<int64_t>(info.contentLength);
  if (info.hasFlag(RizEzeTransferInfo::MAIL)) scan.recipients = recipientsOf(info.email);

  if (transferQuotaBlocks(info, context)) return verdictReply(RIZEZE_BLOCK);
  return verdictReply(scanRizezeTransfer(info, jsonMail ? &mail : nullptr, scan, config));
}

}  // namespace

bool rizezeCommand(const std::string& request, std::string& reply, QvpContext& context) {
  if (!str::startsWith(request, RIZEZE_REQUEST_PREFIX)) return false;
  RizEzeTransferInfo info(request);
  reply = judgeTransfer(info, &request, request.size(), context);
  return true;
}

std::string rizezeUnjudgedReply(const std::string& beginning, uint64_t size, const std::string& reason,
                                QvpContext& context) {
  if (!str::startsWith(beginning, RIZEZE_REQUEST_PREFIX)) return std::string();
  RizEzeTransferInfo info(beginning, RizEzeTransferInfo::HeaderBlockOnly());
  // Only a header block read whole shows who sends the upload: one that goes
  // on past the kept beginning is blocked whatever the program, as a judged
  // one past its bound is.
  if (info.bodyOffset == 0 && size > beginning.size()) {
    return blockUnjudged(info, networkPolicies(info, context),
                         reason + "; its header block does not end within its first " +
                             std::to_string(beginning.size()) + " bytes",
                         size, context);
  }
  // The program as the request names it, and as its user agent may refine it:
  // either one watched is enough to block.
  cf::PolicySet policies = networkPolicies(info, context);
  if (policies.empty()) policies = networkPolicies(info.refinedProcessName(), context);
  if (policies.empty()) {
    // As judged: nothing watches the program's uploads.
    if (ipcRequestRefusalIsLogged()) {
      QLOG_INFO("rizeze auth_req to '%s' not examined, no policy for '%s' (not judged: %s)",
                info.destination.c_str(), info.processName.c_str(), reason.c_str());
    }
    return NOT_EXAMINED_REPLY;
  }
  return blockUnjudged(info, policies, reason, size, context);
}

bool rizezeCommand(const SpooledRequest& request, std::string& reply, QvpContext& context) {
  std::string prefix;
  if (!request.read(0, strlen(RIZEZE_REQUEST_PREFIX), prefix) || prefix != RIZEZE_REQUEST_PREFIX) return false;
  RizEzeTransferInfo info(request);
  reply = judgeTransfer(info, nullptr, request.size(), context);
  return true;
}

}  // namespace qvp
