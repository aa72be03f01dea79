#pragma once

#include <cstdint>
#include <string>

#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/network/RizezeJsonMail.h"

namespace cf {
class ScanContext;
class ScannerConfig;
}  // namespace cf

namespace qvp {

class QvpContext;
class RizEzeTransferInfo;
class SpooledRequest;

// What every request of the local network-DLP proxy begins with.
extern const char RIZEZE_REQUEST_PREFIX[];

// Requests up to this size are judged in memory; a longer one is judged from
// the file it was spooled to, a read at a time, so that the daemon's memory
// does not grow with the upload. A request in memory costs up to about three
// times its size while it is judged: this keeps that under 100 MB.
constexpr uint64_t RIZEZE_IN_MEMORY_LIMIT = uint64_t{16} << 20;
// A chat message or a JSON mail is read from its whole body at once, where its
// texts stand: a spooled one up to this size is read back for it (it then costs
// about twice its size), a longer one is refused.
constexpr uint64_t RIZEZE_WHOLE_BODY_LIMIT = uint64_t{128} << 20;

// Verdicts of a scanned upload, as the proxy reads them.
enum RizezeVerdict : int {
  RIZEZE_ALLOW = 0,
  RIZEZE_BLOCK = 1,
  // Allowed, and a policy reported what it found.
  RIZEZE_REPORTED = 2,
};

// Answers one request of the local network-DLP proxy. False, with `reply` left
// alone, for a request that does not begin with RIZEZE_REQUEST_PREFIX. Otherwise
// true with `reply` set: "{}" when the request is not examined (traffic the rules
// ignore, or no policy watches the sending program's network traffic), else
// {"auth_code":N} with N a RizezeVerdict. Findings go out through the agent's
// threat callback; the application transfer quota is counted and enforced.
bool rizezeCommand(const std::string& request, std::string& reply, QvpContext& context);
// The same for a request read from its spool file. The header block, hashes,
// look-ups, rules and scans are those of the request in memory; a chat message
// or a JSON mail over RIZEZE_WHOLE_BODY_LIMIT, which are read from their whole
// body at once, are refused instead.
//
// Whatever the agent blocks without judging the content (a header block over
// RizEzeTransferInfo::HEADER_BLOCK_LIMIT, a body it cannot read whole, a spool
// it cannot read) has a WARN line that says why, and the event of a blocked
// finding whose rule is that reason.
bool rizezeCommand(const SpooledRequest& request, std::string& reply, QvpContext& context);

// The answer to a proxy request that is not judged (refused on its way, or not
// judged in time: `reason` says why), from its first bytes `beginning` (of
// `size` in all): "{}" when no policy watches the sending program's network
// traffic, as when judged; otherwise {"auth_code":1}, with a WARN line and the
// event of a block. Empty when `beginning` is no proxy request.
std::string rizezeUnjudgedReply(const std::string& beginning, uint64_t size, const std::string& reason,
                                QvpContext& context);

// The chat message of a Skype, Messenger or Mattermost upload, taken from its
// `body` (what follows the request's header block) and scanned in a scan
// context of its own: true with `reply` set when a message was scanned; false
// when the body holds no message, and the upload is scanned as any other.
bool checkChatRequest(std::string body, RizEzeTransferInfo& info, const cf::PolicySet& policies, QvpContext& context,
                      std::string& reply);

// Takes the mail out of the `body` of a JSON web-mail upload into `info`'s
// e-mail record and `mail`. True when the mail yielded a subject, a body or an
// attachment; false otherwise, and the upload is scanned as content.
bool extractJsonMail(std::string body, RizEzeTransferInfo& info, JsonMail& mail);

// The scan of an examined upload once its scan context is built and the quota
// passed: subject, JSON mail body and attachments, file-level rules, OCR text of
// known content, then the content. `mail` is null unless the upload is JSON mail.
// Blocking at any stage gives RIZEZE_BLOCK; otherwise RIZEZE_REPORTED when a
// policy reported a finding in any stage, else RIZEZE_ALLOW.
int scanRizezeTransfer(RizEzeTransferInfo& info, const JsonMail* mail, cf::ScanContext& scan,
                       const cf::ScannerConfig& config);

}  // namespace qvp
