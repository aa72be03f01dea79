#include "src/dlp/cap/network/RizezeJsonMail.h"

#include <cstring>
#include <vector>

#include "src/dlp/cap/network/ChunkedTransferCoding.h"
#include "src/dlp/cap/JsonText.h"
#include "src/dlp/cap/RizEzeEmailTransferInfo.h"
#include "src/dlp/cap/extract/Base64Filter.h"
#include "src/dlp/cap/extract/FilterChainState.h"
#include "src/dlp/cap/extract/Utf16DataFilter.h"

namespace qvp {

namespace {

const char BODY_SEPARATOR[] = "\r\n\r\n";
const char UTF16_CHARSET[] = "charset=utf-16";
const char ADDRESS_SEPARATOR = ';';
const char ATTACHMENTS_KEY[] = "Attachments";

// Output of one call of the UTF-16 converter.
constexpr size_t CONVERSION_WINDOW = 64 * 1024;

// The string member `key` of `parent`; empty when it is absent or no string.
std::string stringMember(const Json::Value& parent, const char* key) {
  const Json::Value* member = jsonStringMember(parent, key);
  return member != nullptr ? member->asString() : std::string();
}

// The "Address" of an address item, when it is one; false otherwise.
bool addressOfItem(const Json::Value& item, std::string& address) {
  const Json::Value* emailAddress = jsonObjectMember(item, "EmailAddress");
  if (emailAddress == nullptr) return false;
  address = stringMember(*emailAddress, "Address");
  return true;
}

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
  return filtered(filter, text.data(), text.size());
}

}  // namespace

std::string getUTF8EmailContent(const std::string& request, const std::string& contentType) {
  const size_t separator = request.find(BODY_SEPARATOR);
  if (separator == std::string::npos) return std::string();
  const size_t bodyStart = separator + strlen(BODY_SEPARATOR);
  std::string content(request, bodyStart);
  removeChunkedTransferCoding(content);
  if (!content.empty() && contentType.find(UTF16_CHARSET) != std::string::npos) {
    content = utf16LittleEndianToUtf8(std::move(content));
  }
  return content;
}

void getEmailString(const Json::Value& parent, const char* key, std::string& target) {
  if (!parent.isObject()) return;
  const Json::Value* member = parent.find(key, key + strlen(key));
  if (member == nullptr) return;
  std::string address;
  if (member->isObject()) {
    if (addressOfItem(*member, address)) target += address;
    return;
  }
  if (!member->isArray()) return;
  bool appended = false;
  for (const Json::Value& item : *member) {
    if (!addressOfItem(item, address)) continue;
    target += address;
    target += ADDRESS_SEPARATOR;
    appended = true;
  }
  if (appended) target.pop_back();
}

bool parseJsonEmail(const std::string& json, cf::RizEzeEmailTransferInfo& email, Json::Value& attachments) {
  attachments = Json::Value();
  Json::Value root;
  if (!parseJsonText(json, root) || !root.isObject()) return false;

  if (const Json::Value* message = jsonObjectMember(root, "Message")) {
    email.subject = stringMember(*message, "Subject");
    getEmailString(*message, "From", email.from);
    getEmailString(*message, "ToRecipients", email.to);
    getEmailString(*message, "CcRecipients", email.cc);
    getEmailString(*message, "BccRecipients", email.bcc);
    getEmailString(*message, "ReplyTo", email.replyTo);
    const Json::Value* body = jsonObjectMember(*message, "Body");
    email.body = body != nullptr ? stringMember(*body, "Content") : std::string();
    const Json::Value* list = message->find(ATTACHMENTS_KEY, ATTACHMENTS_KEY + strlen(ATTACHMENTS_KEY));
    if (list != nullptr) attachments = *list;
    return true;
  }

  getEmailString(root, "Attendees", email.to);
  email.subject = stringMember(root, "Subject");
  const Json::Value* body = jsonObjectMember(root, "Body");
  email.body = body != nullptr ? stringMember(*body, "Content") : std::string();
  if (const Json::Value* location = jsonObjectMember(root, "Location")) {
    email.body += '\n';
    email.body += stringMember(*location, "DisplayName");
  }
  return true;
}

bool decodeJsonAttachment(const Json::Value& element, std::string& name, std::string& bytes) {
  name.clear();
  bytes.clear();
  const Json::Value* nameValue = jsonStringMember(element, "Name");
  const Json::Value* content = jsonStringMember(element, "ContentBytes");
  if (nameValue == nullptr || content == nullptr) return false;
  name = nameValue->asString();
  const char* begin = nullptr;
  const char* end = nullptr;
  content->getString(&begin, &end);
  // Line breaks are skipped, and the bytes before anything that is no Base64
  // are kept: a damaged text still gives what can be read of it.
  cf::Base64Filter decoder{cf::FilterSettings()};
  bytes = filtered(decoder, begin, static_cast<size_t>(end - begin));
  return true;
}

}  // namespace qvp
