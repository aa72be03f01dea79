#include "src/dlp/cap/network/RizezeJsonMail.h"

#include <rapidjson/reader.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "src/dlp/cap/network/ChunkedTransferCoding.h"
#include "src/dlp/cap/RizEzeEmailTransferInfo.h"
#include "src/dlp/cap/extract/Base64Filter.h"
#include "src/dlp/cap/extract/FilterChainState.h"
#include "src/dlp/cap/extract/Utf16DataFilter.h"

namespace qvp {

namespace {

namespace rj = rapidjson;

const char BODY_SEPARATOR[] = "\r\n\r\n";
const char UTF16_CHARSET[] = "charset=utf-16";
const char ADDRESS_SEPARATOR = ';';

// Output of one call of the UTF-16 converter.
constexpr size_t CONVERSION_WINDOW = 64 * 1024;

// Deeper nesting is no JSON here, as the JSON reader of other requests refuses
// it (parseJsonText): the reader below recurses once per level too.
constexpr size_t MAX_DEPTH = 256;

// In place, tolerant as jsoncpp is by default. The reader's own stack is never
// used (strings are decoded in place, numbers are not kept), and its recursion
// ends at MAX_DEPTH, where the readers below refuse to go deeper.
constexpr unsigned READ_FLAGS = rj::kParseInsituFlag | rj::kParseStopWhenDoneFlag | rj::kParseCommentsFlag;

// The whole output of `filter` over `length` bytes: the filters that turn one
// text into another serve the mail's texts held in memory as well.
std::string filtered(cf::DataFilter& filter, const char* data, size_t length) {
  cf::FilterChainState state;
  std::string output;
  std::vector<char> window(CONVERSION_WINDOW);
  const char* cursor = data;
  const char* const end = data + length;
  while (cursor < end) {
    const char* const before = cursor;
    const int written = filter.update(cursor, end, window.data(), window.size(), state);
    if (written < 0 || (written == 0 && cursor == before)) break;
    output.append(window.data(), static_cast<size_t>(written));
  }
  for (int written; (written = filter.finalUpdate(window.data(), window.size(), state)) > 0;) {
    output.append(window.data(), static_cast<size_t>(written));
  }
  return output;
}

// UTF-16 text, least significant byte first, as UTF-8. An odd last byte is a
// unit of its own with a zero high byte.
std::string utf16LittleEndianToUtf8(std::string text) {
  if (text.size() % 2 != 0) text.push_back('\0');
  cf::Utf16LittleEndianDataFilter filter{cf::FilterSettings()};
  std::string converted = filtered(filter, text.data(), text.size());
  return converted;
}

// Reads the JSON text in place with `handler`; false when it is no JSON, or the
// handler gave up on it.
template <typename Handler>
bool readInPlace(std::string& json, Handler& handler) {
  if (json.empty()) return false;
  rj::Reader reader;
  // The text ends at its terminating NUL (a NUL within a string is an error).
  rj::InsituStringStream stream(json.data());
  return !reader.Parse<READ_FLAGS>(stream, handler).IsError();
}

// What a value is, as far as a mail is read from it.
enum class Kind { OBJECT, ARRAY, STRING, OTHER };

// The address fields of a form, in the order of the e-mail record.
enum AddressField { FROM, TO, CC, BCC, REPLY_TO, ADDRESS_FIELD_COUNT };

// The fields of one form of a mail, as far as they were read.
struct Form {
  std::string_view subject;
  std::string_view body;
  std::string addresses[ADDRESS_FIELD_COUNT];
  bool locationObject = false;
  std::string_view location;
  bool hasAttachmentList = false;
  size_t attachmentEntries = 0;
  std::vector<JsonMailAttachment> attachments;
};

// The values of a JSON mail, read in place as they come: only the paths of the
// two forms are looked at, and a key given twice counts with its last value.
class MailReader : public rj::BaseReaderHandler<rj::UTF8<>, MailReader> {
 public:
  // Which form counts, once the text was read whole.
  bool rootIsObject() const { return rootIsObject_; }
  bool messageIsObject() const { return messageIsObject_; }
  Form& message() { return message_; }
  Form& calendar() { return calendar_; }

  bool StartObject() { return open(Kind::OBJECT); }
  bool StartArray() { return open(Kind::ARRAY); }
  bool EndObject(rj::SizeType) { return close(); }
  bool EndArray(rj::SizeType) { return close(); }
  bool Key(const char* text, rj::SizeType length, bool) {
    key_ = std::string_view(text, length);
    return true;
  }
  bool String(const char* text, rj::SizeType length, bool) {
    place(Kind::STRING, std::string_view(text, length));
    return true;
  }
  // Numbers, booleans and null: values of no type a mail field has.
  bool Default() {
    place(Kind::OTHER, std::string_view());
    return true;
  }

 private:
  enum class Role : uint8_t {
    IGNORED,          // nothing of it is read
    ROOT,             // the root object
    MESSAGE,          // the root's "Message" object
    BODY,             // a "Body" object, of the message or the root
    LOCATION,         // the root's "Location" object
    ADDRESS_LIST,     // the array of an address field
    ADDRESS_ITEM,     // an item of an address field, alone or in its array
    EMAIL_ADDRESS,    // the "EmailAddress" object of an item
    ATTACHMENT_LIST,  // the message's "Attachments" array
    ATTACHMENT,       // an entry of it
  };

  struct Frame {
    Role role = Role::IGNORED;
    Form* form = nullptr;
    AddressField field = FROM;
    bool inList = false;
    // An address item's "EmailAddress" object and its "Address".
    bool hasEmailAddress = false;
    std::string_view address;
    // An address array that had an item appended.
    bool appended = false;
    // An attachment's strings.
    std::optional<std::string_view> name;
    std::optional<std::string_view> contentBytes;
  };

  bool open(Kind kind) {
    if (frames_.size() >= MAX_DEPTH) return false;
    Frame frame = place(kind, std::string_view());
    frames_.push_back(frame);
    return true;
  }

  bool close() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.role == Role::ADDRESS_ITEM && frame.hasEmailAddress) {
      std::string& target = frame.form->addresses[frame.field];
      target += frame.address;
      if (frame.inList) {
        target += ADDRESS_SEPARATOR;
        frames_.back().appended = true;
      }
    } else if (frame.role == Role::ADDRESS_LIST && frame.appended) {
      frame.form->addresses[frame.field].pop_back();
    } else if (frame.role == Role::ATTACHMENT && frame.name && frame.contentBytes) {
      frame.form->attachments.push_back({*frame.name, *frame.contentBytes});
    }
    return true;
  }

  // Takes a value at the current place; for a container, the frame it opens.
  Frame place(Kind kind, std::string_view text) {
    Frame opened;
    if (frames_.empty()) {
      rootIsObject_ = kind == Kind::OBJECT;
      opened.role = Role::ROOT;
      return opened;
    }
    Frame& parent = frames_.back();
    const std::string_view stringValue = kind == Kind::STRING ? text : std::string_view();
    switch (parent.role) {
      case Role::ROOT:
        if (key_ == "Message") {
          messageIsObject_ = kind == Kind::OBJECT;
          message_ = Form();
          if (messageIsObject_) opened = {Role::MESSAGE, &message_};
        } else if (key_ == "Subject") {
          calendar_.subject = stringValue;
        } else if (key_ == "Attendees") {
          opened = addressValue(calendar_, TO, kind);
        } else if (key_ == "Body") {
          opened = bodyValue(calendar_, kind);
        } else if (key_ == "Location") {
          calendar_.locationObject = kind == Kind::OBJECT;
          calendar_.location = std::string_view();
          if (calendar_.locationObject) opened = {Role::LOCATION, &calendar_};
        }
        break;
      case Role::MESSAGE:
        if (key_ == "Subject") {
          message_.subject = stringValue;
        } else if (key_ == "From") {
          opened = addressValue(message_, FROM, kind);
        } else if (key_ == "ToRecipients") {
          opened = addressValue(message_, TO, kind);
        } else if (key_ == "CcRecipients") {
          opened = addressValue(message_, CC, kind);
        } else if (key_ == "BccRecipients") {
          opened = addressValue(message_, BCC, kind);
        } else if (key_ == "ReplyTo") {
          opened = addressValue(message_, REPLY_TO, kind);
        } else if (key_ == "Body") {
          opened = bodyValue(message_, kind);
        } else if (key_ == "Attachments") {
          message_.hasAttachmentList = kind == Kind::ARRAY;
          message_.attachmentEntries = 0;
          message_.attachments.clear();
          if (message_.hasAttachmentList) opened = {Role::ATTACHMENT_LIST, &message_};
        }
        break;
      case Role::BODY:
        if (key_ == "Content") parent.form->body = stringValue;
        break;
      case Role::LOCATION:
        if (key_ == "DisplayName") parent.form->location = stringValue;
        break;
      case Role::ADDRESS_LIST:
        if (kind == Kind::OBJECT) opened = addressItem(parent.form, parent.field, true);
        break;
      case Role::ADDRESS_ITEM:
        if (key_ == "EmailAddress") {
          parent.hasEmailAddress = kind == Kind::OBJECT;
          parent.address = std::string_view();
          if (parent.hasEmailAddress) opened.role = Role::EMAIL_ADDRESS;
        }
        break;
      case Role::EMAIL_ADDRESS:
        // The item is the frame below this one.
        if (key_ == "Address") frames_[frames_.size() - 2].address = stringValue;
        break;
      case Role::ATTACHMENT_LIST:
        ++parent.form->attachmentEntries;
        if (kind == Kind::OBJECT) opened = {Role::ATTACHMENT, parent.form};
        break;
      case Role::ATTACHMENT:
        if (key_ == "Name") parent.name = kind == Kind::STRING ? std::optional(text) : std::nullopt;
        if (key_ == "ContentBytes") parent.contentBytes = kind == Kind::STRING ? std::optional(text) : std::nullopt;
        break;
      case Role::IGNORED:
        break;
    }
    return opened;
  }

  // A new value of an address field: it replaces what the field held.
  static Frame addressValue(Form& form, AddressField field, Kind kind) {
    form.addresses[field].clear();
    if (kind == Kind::OBJECT) return addressItem(&form, field, false);
    Frame opened;
    if (kind == Kind::ARRAY) {
      opened.role = Role::ADDRESS_LIST;
      opened.form = &form;
      opened.field = field;
    }
    return opened;
  }

  static Frame addressItem(Form* form, AddressField field, bool inList) {
    Frame item;
    item.role = Role::ADDRESS_ITEM;
    item.form = form;
    item.field = field;
    item.inList = inList;
    return item;
  }

  static Frame bodyValue(Form& form, Kind kind) {
    form.body = std::string_view();
    Frame opened;
    if (kind == Kind::OBJECT) {
      opened.role = Role::BODY;
      opened.form = &form;
    }
    return opened;
  }

  std::vector<Frame> frames_;
  std::string_view key_;
  bool rootIsObject_ = false;
  bool messageIsObject_ = false;
  Form message_;
  Form calendar_;
};

// The string member of a root object, read in place.
class RootStringReader : public rj::BaseReaderHandler<rj::UTF8<>, RootStringReader> {
 public:
  explicit RootStringReader(const char* key) : key_(key) {}

  bool rootIsObject() const { return rootIsObject_; }
  const std::optional<std::string_view>& value() const { return value_; }

  bool StartObject() { return open(true); }
  bool StartArray() { return open(false); }
  bool EndObject(rj::SizeType) { return close(); }
  bool EndArray(rj::SizeType) { return close(); }
  bool Key(const char* text, rj::SizeType length, bool) {
    atKey_ = depth_ == 1 && std::string_view(text, length) == key_;
    return true;
  }
  bool String(const char* text, rj::SizeType length, bool) {
    take(std::string_view(text, length));
    return true;
  }
  bool Default() {
    take(std::nullopt);
    return true;
  }

 private:
  bool open(bool object) {
    if (depth_ == 0) rootIsObject_ = object;
    take(std::nullopt);
    if (++depth_ > MAX_DEPTH) return false;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  // A value at the current place: the member's when it is the root's key.
  void take(std::optional<std::string_view> value) {
    if (depth_ == 1 && atKey_) value_ = value;
    atKey_ = false;
  }

  const std::string_view key_;
  size_t depth_ = 0;
  bool atKey_ = false;
  bool rootIsObject_ = false;
  std::optional<std::string_view> value_;
};

}  // namespace

std::string decodeJsonBody(std::string body, const std::string& contentType) {
  removeChunkedTransferCoding(body);
  if (!body.empty() && contentType.find(UTF16_CHARSET) != std::string::npos) {
    body = utf16LittleEndianToUtf8(std::move(body));
  }
  return body;
}

std::string getUTF8EmailContent(const std::string& request, const std::string& contentType) {
  const size_t separator = request.find(BODY_SEPARATOR);
  if (separator == std::string::npos) return std::string();
  return decodeJsonBody(request.substr(separator + strlen(BODY_SEPARATOR)), contentType);
}

bool parseJsonEmail(JsonMail& mail, cf::RizEzeEmailTransferInfo& email) {
  mail.hasAttachmentList = false;
  mail.attachmentEntries = 0;
  mail.attachments.clear();
  MailReader reader;
  if (!readInPlace(mail.text, reader) || !reader.rootIsObject()) return false;

  if (reader.messageIsObject()) {
    Form& message = reader.message();
    email.subject.assign(message.subject);
    email.from += message.addresses[FROM];
    email.to += message.addresses[TO];
    email.cc += message.addresses[CC];
    email.bcc += message.addresses[BCC];
    email.replyTo += message.addresses[REPLY_TO];
    email.body.assign(message.body);
    mail.hasAttachmentList = message.hasAttachmentList;
    mail.attachmentEntries = message.attachmentEntries;
    mail.attachments = std::move(message.attachments);
    return true;
  }
  Form& calendar = reader.calendar();
  email.to += calendar.addresses[TO];
  email.subject.assign(calendar.subject);
  email.body.assign(calendar.body);
  if (calendar.locationObject) {
    email.body += '\n';
    email.body += calendar.location;
  }
  return true;
}

void decodeJsonAttachment(const JsonMailAttachment& attachment, std::string& name, std::string& bytes) {
  name.assign(attachment.name);
  // Line breaks are skipped, and the bytes before anything that is no Base64
  // are kept: a damaged text still gives what can be read of it.
  cf::Base64Filter decoder{cf::FilterSettings()};
  bytes = filtered(decoder, attachment.contentBytes.data(), attachment.contentBytes.size());
}

bool jsonRootString(std::string& json, const char* key, std::string_view& value) {
  RootStringReader reader(key);
  if (!readInPlace(json, reader) || !reader.rootIsObject() || !reader.value()) return false;
  value = *reader.value();
  return true;
}

}  // namespace qvp
