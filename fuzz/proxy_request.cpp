// Requests of the local network-DLP proxy read into their transfer description,
// checked against the ignore rules, and their bodies freed of chunked coding.
// The description's content lies inside the request, its hash is empty or 32
// lower-case hexadecimal digits, and the rules add only the chat and mail flags.
// A JSON web mail taken out of the body (as UTF-8 and as UTF-16) fills its
// envelope only from a JSON object, its texts and attachments (and a chat's
// message) are read where they stand in the text, and no attachment decodes
// to more bytes than its Base64 text holds.
// Chunked coding comes off only a wholly chunked body, which then shrinks, and
// comes off again after the result is chunked anew; any other body keeps every
// byte.
// The same request read from a spool file, a read at a time, gives the same
// description and the same rule decision.
//
// The input is the request after its kind line (so the fuzzer spends no time
// finding it), with the discovery cache of the private root, which knows one
// content hash: that of the body "known".

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/network/ChunkedTransferCoding.h"
#include "src/dlp/cap/discovery/FileInfo.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/RizEzeEmailTransferInfo.h"
#include "src/dlp/cap/network/RizezeJsonMail.h"
#include "src/dlp/cap/network/RizezeRequest.h"
#include "src/dlp/cap/network/SpooledRequest.h"
#include "src/util/Md5.h"

namespace {

using qvp::RizEzeTransferInfo;

bool isLowerHex(const std::string& text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The spooled reading of `request` against its reading in memory, `info`
// (before the rules ran), and then the rules' decision `ignored` and flags.
void checkSpooledDescription(const std::string& request, const RizEzeTransferInfo& info, bool ignored,
                             uint16_t flagsAfterRules) {
  static const int spool = memfd_create("spooled-request", MFD_CLOEXEC);
  FUZZ_REQUIRE(spool >= 0);
  FUZZ_REQUIRE(ftruncate(spool, 0) == 0);
  FUZZ_REQUIRE(pwrite(spool, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size()));
  const qvp::SpooledRequest spooled(spool, request.size());
  RizEzeTransferInfo fromFile(spooled);
  // Inputs stay far below the header block's bound.
  FUZZ_REQUIRE(fromFile.refusal.empty());
  FUZZ_REQUIRE(fromFile.content == nullptr);
  FUZZ_REQUIRE(fromFile.contentOffset == static_cast<uint64_t>(info.content - request.data()));
  FUZZ_REQUIRE(fromFile.contentLength == info.contentLength);
  const size_t beginning = std::min(info.contentLength, RizEzeTransferInfo::CONTENT_BEGINNING_SIZE);
  FUZZ_REQUIRE(fromFile.contentBeginning() == std::string_view(info.content, beginning));
  FUZZ_REQUIRE(fromFile.contentMd5 == info.contentMd5);
  FUZZ_REQUIRE(fromFile.flags == info.flags);
  FUZZ_REQUIRE(fromFile.fileName == info.fileName && fromFile.processName == info.processName);
  FUZZ_REQUIRE(fromFile.destination == info.destination && fromFile.uri == info.uri);
  FUZZ_REQUIRE(fromFile.contentType == info.contentType && fromFile.userAgent == info.userAgent);
  FUZZ_REQUIRE(fromFile.email.to == info.email.to && fromFile.email.subject == info.email.subject);
  FUZZ_REQUIRE(qvp::ignoreRizezeRequest(fromFile) == ignored);
  FUZZ_REQUIRE(fromFile.flags == flagsAfterRules);
}

void checkDescription(const std::string& request) {
  RizEzeTransferInfo info(request);
  FUZZ_REQUIRE(info.hasFlag(RizEzeTransferInfo::PARSED));
  FUZZ_REQUIRE((info.flags & 0xF800) == 0);
  FUZZ_REQUIRE(info.request == &request);
  FUZZ_REQUIRE(info.content >= request.data());
  FUZZ_REQUIRE(info.contentLength <= request.size());
  FUZZ_REQUIRE(static_cast<size_t>(info.content - request.data()) <= request.size() - info.contentLength);
  FUZZ_REQUIRE(info.contentMd5.empty() || (info.contentMd5.size() == 32 && isLowerHex(info.contentMd5)));
  FUZZ_REQUIRE(info.transferInfo.isNull() || info.transferInfo.isObject());
  FUZZ_REQUIRE(info.processName.find('/') == std::string::npos);
  FUZZ_REQUIRE(info.processName.find('\\') == std::string::npos);
  FUZZ_REQUIRE(!info.hasFlag(RizEzeTransferInfo::MESSENGER_SEND));

  const uint16_t before = info.flags;
  const bool ignored = qvp::ignoreRizezeRequest(info);
  const uint16_t added = static_cast<uint16_t>(info.flags & ~before);
  FUZZ_REQUIRE((added & ~(RizEzeTransferInfo::MESSENGER_SEND | RizEzeTransferInfo::MAIL)) == 0);
  FUZZ_REQUIRE((info.flags & before) == before);
  // Both are marked for a scan.
  FUZZ_REQUIRE(added == 0 || !ignored);

  RizEzeTransferInfo inMemory(request);
  checkSpooledDescription(request, inMemory, ignored, info.flags);
}

void checkChunkRemoval(const std::string& body) {
  std::string decoded = body;
  if (!qvp::removeChunkedTransferCoding(decoded)) {
    FUZZ_REQUIRE(decoded == body);
    return;
  }
  // At least the last chunk and its empty line went.
  FUZZ_REQUIRE(decoded.size() + 5 <= body.size());
  char size[24];
  std::snprintf(size, sizeof(size), "%zx\r\n", decoded.size());
  std::string again = decoded.empty() ? "0\r\n\r\n" : size + decoded + "\r\n0\r\n\r\n";
  FUZZ_REQUIRE(qvp::removeChunkedTransferCoding(again));
  FUZZ_REQUIRE(again == decoded);
}

void checkJsonMail(const std::string& request, const std::string& contentType) {
  qvp::JsonMail mail;
  mail.text = qvp::getUTF8EmailContent(request, contentType);
  std::string chat = mail.text;
  const size_t textSize = mail.text.size();
  cf::RizEzeEmailTransferInfo email;
  if (!qvp::parseJsonEmail(mail, email)) {
    FUZZ_REQUIRE(!mail.hasAttachmentList && mail.attachments.empty());
    FUZZ_REQUIRE(email.from.empty() && email.to.empty() && email.subject.empty() && email.body.empty());
    return;
  }
  // Read in place: every text kept lies within the mail's text, and is no longer.
  FUZZ_REQUIRE(mail.text.size() == textSize);
  FUZZ_REQUIRE(email.subject.size() <= textSize && email.from.size() <= textSize);
  FUZZ_REQUIRE(mail.attachments.size() <= mail.attachmentEntries);
  for (const qvp::JsonMailAttachment& attachment : mail.attachments) {
    FUZZ_REQUIRE(attachment.contentBytes.data() >= mail.text.data() &&
                 attachment.contentBytes.data() + attachment.contentBytes.size() <= mail.text.data() + textSize);
    std::string name;
    std::string bytes;
    qvp::decodeJsonAttachment(attachment, name, bytes);
    FUZZ_REQUIRE(bytes.size() <= attachment.contentBytes.size() / 4 * 3 + 2);
  }
  std::string_view message;
  if (qvp::jsonRootString(chat, "content", message)) {
    FUZZ_REQUIRE(message.data() >= chat.data() && message.data() + message.size() <= chat.data() + chat.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  qvp_fuzz::writeFileAt(qvp_fuzz::rootedPath("/private/etc/qvp/.keep"), "");
  scan_persist::FileInfo known;
  std::string md5;
  qvp::Md5::compute("known", 5, md5);
  known.setProperty(scan_persist::FILE_PROPERTY_FILE_NAME, "/Users/ann/known.txt");
  known.setProperty(scan_persist::FILE_PROPERTY_CONTENT_HASH, md5);
  scan_persist::PersistentScanCache::instance()->setInfo(known);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string afterKindLine(reinterpret_cast<const char*>(data), size);
  const std::string request = "rizeze auth_req\r\n" + afterKindLine;
  checkDescription(request);
  checkJsonMail(request, "application/json");
  checkJsonMail(request, "application/json; charset=utf-16");

  const size_t blockEnd = request.find("\r\n\r\n");
  checkChunkRemoval(blockEnd == std::string::npos ? afterKindLine : request.substr(blockEnd + 4));
  return 0;
}
