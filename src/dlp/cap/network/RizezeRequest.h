#pragma once
// One upload that the local network-DLP proxy intercepted, as the proxy hands it
// over: the kind line "rizeze auth_req\r\n", a header block of HTTP or mail header
// fields ending at the first "\r\n\r\n" (among them "X-QVP-TransferInfo", a JSON
// object describing the connection), then the uploaded body. This is the
// description that the request handler works on, and the rules that decide which
// requests are answered without a scan.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/dlp/cap/RizEzeEmailTransferInfo.h"

namespace qvp {

class SpooledRequest;

class RizEzeTransferInfo {
 public:
  // Bits of `flags`.
  static constexpr uint16_t PARSED = 0x001;
  // A multipart body of more than 20 parts, none above 399 bytes: form fields,
  // not a file.
  static constexpr uint16_t MANY_SMALL_PARTS = 0x002;
  static constexpr uint16_t POST = 0x004;
  static constexpr uint16_t PUT = 0x008;
  static constexpr uint16_t MULTIPART = 0x010;
  static constexpr uint16_t FORM_URL_ENCODED = 0x020;
  // A resumable upload that continues at an offset.
  static constexpr uint16_t UPLOAD_OFFSET = 0x040;
  // A mail: envelope header fields, or a JSON request of a web-mail client that
  // sends one.
  static constexpr uint16_t MAIL = 0x080;
  static constexpr uint16_t SKYPE_CLIENT = 0x100;
  // A form post of the "Messenger" program to its send URI: a chat message.
  static constexpr uint16_t MESSENGER_SEND = 0x200;
  // The content's hash is known to the discovery cache, which gave its file name.
  static constexpr uint16_t KNOWN_CONTENT = 0x400;

  // Names of a transfer before the request names better ones.
  static constexpr char DEFAULT_FILE_NAME[] = "Web Upload";
  static constexpr char DEFAULT_PROCESS_NAME[] = "WebProcess";

  // A request's header block must end within this many bytes, in memory as
  // spooled; a longer one is not read (see `refusal`). Real header blocks are a
  // few KiB.
  static constexpr size_t HEADER_BLOCK_LIMIT = size_t{1} << 20;
  // What contentBeginning() holds of a spooled request's content: as much as the
  // rules about a file itself read.
  static constexpr size_t CONTENT_BEGINNING_SIZE = size_t{256} << 10;

  // Parses `request`, which must outlive the object: `content` points into it.
  explicit RizEzeTransferInfo(const std::string& request);
  RizEzeTransferInfo(std::string&&) = delete;
  // Reads only the header block of `beginning`, the first bytes of a request
  // (the transfer information, the envelope, the process name as the request
  // gives it), and chooses no content: the description of a request that is
  // not judged. `bodyOffset` is where the header block ends in `beginning`, 0
  // when it does not end there.
  struct HeaderBlockOnly {};
  RizEzeTransferInfo(const std::string& beginning, HeaderBlockOnly);
  // Parses a request read from its spool file, which must outlive the object:
  // the content is read from there (`content` stays null), with the same
  // fields, hashes and look-ups as in memory.
  explicit RizEzeTransferInfo(const SpooledRequest& request);

  // Fills the fields from the request; always true (a request missing a piece
  // keeps that field's default).
  bool parseRequest();

  // The process name, or, for a web-proxy program, the application its user
  // agent names (when it names one).
  std::string refinedProcessName() const;

  bool hasFlag(uint16_t flag) const { return (flags & flag) != 0; }
  void setFlag(uint16_t flag) { flags = static_cast<uint16_t>(flags | flag); }
  void clearFlag(uint16_t flag) { flags = static_cast<uint16_t>(flags & ~flag); }

  // The whole request text; borrowed. Null for a spooled request.
  const std::string* request = nullptr;
  // The spooled request; borrowed. Null for a request in memory.
  const SpooledRequest* spooled = nullptr;
  std::string contentType;
  // The "X-QVP-TransferInfo" object; null when absent, unreadable or not an object.
  Json::Value transferInfo;
  // The name under which the content is scanned and reported.
  std::string fileName;
  // The sending program's executable name, or the application a web proxy
  // program forwards for.
  std::string processName;
  // The destination host as the proxy saw it.
  std::string destination;
  std::string userAgent;
  std::string uri;
  // What is scanned: the body, or the whole request when its structure matters
  // (multipart bodies, a single inline Base64 file). Points into `request`;
  // null for a spooled request, whose content lies at `contentOffset` of it.
  const char* content = nullptr;
  size_t contentLength = 0;
  uint64_t contentOffset = 0;
  // Where the body begins: after the first "\r\n\r\n"; the request's end
  // without one (no body).
  uint64_t bodyOffset = 0;
  // Lower-case hexadecimal MD5 of the content (of its largest MIME part for a
  // multipart body), or empty.
  std::string contentMd5;
  cf::RizEzeEmailTransferInfo email;
  std::string contentTransferEncoding;
  std::string contentDisposition;
  uint16_t flags = 0;
  // Why the request cannot be judged (a header block past its limit, a spool
  // read that failed); empty when it can.
  std::string refusal;

  // The content in memory: all of it, or, for a spooled request, its first
  // CONTENT_BEGINNING_SIZE bytes.
  std::string_view contentBeginning() const;
  // Whether the content's last byte is `last`.
  bool contentEndsWith(char last) const;
  // Whether the content holds `piece`; with `stopAtNul` only before its first
  // NUL byte. A spooled content is searched a read at a time.
  bool contentContains(const std::string& piece, bool stopAtNul = false) const;

 private:
  // Chooses the content, its hash and, by the hash, a file name from the
  // discovery cache; false when the process name is to stay as the request gave it.
  bool chooseContent(size_t bodyOffset);
  void chooseMultipartHash();
  // The header block of the request in memory into the fields; false, with
  // `refusal` set, when it is too long to be read.
  bool readHeaderBlock(size_t& bodyOffset);
  // The header block of a spooled request into the fields; false, with
  // `refusal` set, when it cannot be read.
  bool readSpooledHeaderBlock(size_t& bodyOffset);
  void hashBody();

  std::string contentBeginning_;
  void readTransferInfo();
  void refineProcessName();
};

// Takes one header field of the request into `info` (a RizEzeTransferInfo); the
// callback of the header-field walk, always true so that every field is seen.
bool httpHeaderCallback(const std::string& name, const std::string& value, void* info);

// True when the request is answered without a scan: traffic that carries no user
// content (telemetry, certificate checks, synchronisation, mail protocol
// chatter). Marks Messenger chat posts (MESSENGER_SEND) and JSON requests that
// send mail (MAIL) for the handler.
bool ignoreRizezeRequest(RizEzeTransferInfo& info);

}  // namespace qvp
