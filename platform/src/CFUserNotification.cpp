#include <CoreFoundation/CoreFoundation.h>

#include <fstream>
#include <string>
#include <vector>

#include "CFObjectHeader.h"
#include "src/util/PlatformRoot.h"

namespace {

const char* const FOLDER = "/var/run/CFUserNotification";

// What the file "answer" says the user does.
enum class Answer { Default, Alternate, Other, TimeOut, Failure };

bool readAnswer(Answer& answer, std::string& text) {
  std::ifstream file(qvp::platformPath(std::string(FOLDER) + "/answer"));
  std::string line;
  if (!file || !std::getline(file, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const size_t space = line.find(' ');
  const std::string word = line.substr(0, space);
  text = space == std::string::npos ? std::string() : line.substr(space + 1);
  if (word == "default") {
    answer = Answer::Default;
  } else if (word == "alternate") {
    answer = Answer::Alternate;
  } else if (word == "other") {
    answer = Answer::Other;
  } else if (word == "timeout") {
    answer = Answer::TimeOut;
  } else if (word == "failure") {
    answer = Answer::Failure;
  } else {
    return false;
  }
  return true;
}

std::string textOf(CFStringRef string) {
  std::vector<char> buffer(256);
  while (!CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8)) {
    if (buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 4);
  }
  return buffer.data();
}

std::string describe(CFTypeRef value) {
  if (CFGetTypeID(value) == CFStringGetTypeID()) return textOf(static_cast<CFStringRef>(value));
  if (CFGetTypeID(value) == CFURLGetTypeID()) {
    std::vector<UInt8> path(4096);
    if (CFURLGetFileSystemRepresentation(static_cast<CFURLRef>(value), true, path.data(),
                                         static_cast<CFIndex>(path.size()))) {
      return reinterpret_cast<const char*>(path.data());
    }
  }
  return "?";
}

void appendEntry(const void* key, const void* value, void* context) {
  std::string& record = *static_cast<std::string*>(context);
  record += describe(key) + "=" + describe(value) + "\n";
}

// Leaves what the dialog showed for whoever plays the user.
void recordShown(CFTimeInterval timeout, CFOptionFlags flags, CFDictionaryRef dictionary) {
  std::string record = "Timeout=" + std::to_string(static_cast<long long>(timeout)) + "\n";
  record += "AlertLevel=" + std::to_string(flags & 3) + "\n";
  std::string secure;
  for (int index = 0; index < 8; ++index) {
    if ((flags & CFUserNotificationSecureTextField(index)) == 0) continue;
    secure += (secure.empty() ? "" : ",") + std::to_string(index);
  }
  record += "SecureTextFields=" + secure + "\n";
  CFDictionaryApplyFunction(dictionary, appendEntry, &record);
  std::ofstream(qvp::platformPath(std::string(FOLDER) + "/shown"), std::ios::trunc) << record;
}

}  // namespace

struct __CFUserNotification : CFObjectHeader {
  __CFUserNotification(Answer given, const std::string& text)
      : CFObjectHeader(TYPE_USER_NOTIFICATION),
        answer(given),
        fieldText(CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8)) {}
  ~__CFUserNotification() override {
    if (fieldText != nullptr) CFRelease(fieldText);
  }
  const Answer answer;
  const CFStringRef fieldText;
  bool answered = false;
};

extern "C" {

const CFStringRef kCFUserNotificationIconURLKey = CFSTR("IconURL");
const CFStringRef kCFUserNotificationAlertHeaderKey = CFSTR("AlertHeader");
const CFStringRef kCFUserNotificationAlertMessageKey = CFSTR("AlertMessage");
const CFStringRef kCFUserNotificationDefaultButtonTitleKey = CFSTR("DefaultButtonTitle");
const CFStringRef kCFUserNotificationAlternateButtonTitleKey = CFSTR("AlternateButtonTitle");
const CFStringRef kCFUserNotificationTextFieldTitlesKey = CFSTR("TextFieldTitles");
const CFStringRef kCFUserNotificationTextFieldValuesKey = CFSTR("TextFieldValues");

CFTypeID CFUserNotificationGetTypeID(void) { return TYPE_USER_NOTIFICATION; }

CFUserNotificationRef CFUserNotificationCreate(CFAllocatorRef, CFTimeInterval timeout, CFOptionFlags flags,
                                               SInt32* error, CFDictionaryRef dictionary) {
  Answer answer;
  std::string text;
  if (dictionary == nullptr || !readAnswer(answer, text)) {
    if (error != nullptr) *error = -1;
    return nullptr;
  }
  recordShown(timeout, flags, dictionary);
  if (error != nullptr) *error = 0;
  return new __CFUserNotification(answer, text);
}

SInt32 CFUserNotificationReceiveResponse(CFUserNotificationRef userNotification, CFTimeInterval,
                                         CFOptionFlags* responseFlags) {
  if (userNotification == nullptr || userNotification->answer == Answer::Failure) return -1;
  CFOptionFlags response = kCFUserNotificationCancelResponse;
  switch (userNotification->answer) {
    case Answer::Default:
      response = kCFUserNotificationDefaultResponse;
      break;
    case Answer::Alternate:
      response = kCFUserNotificationAlternateResponse;
      break;
    case Answer::Other:
      response = kCFUserNotificationOtherResponse;
      break;
    default:
      break;
  }
  userNotification->answered = true;
  if (responseFlags != nullptr) *responseFlags = response;
  return 0;
}

CFStringRef CFUserNotificationGetResponseValue(CFUserNotificationRef userNotification, CFStringRef key,
                                               CFIndex index) {
  if (userNotification == nullptr || !userNotification->answered || index != 0 ||
      !CFEqual(key, kCFUserNotificationTextFieldValuesKey)) {
    return nullptr;
  }
  return userNotification->fieldText;
}

}  // extern "C"
