#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <string>

#include "support/TempRoot.h"

namespace {

using qvp_test::TempRoot;

const char* const ANSWER = "/var/run/CFUserNotification/answer";

CFMutableDictionaryRef passwordDialog() {
  CFMutableDictionaryRef dialog =
      CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(dialog, kCFUserNotificationAlertHeaderKey, CFSTR("Header"));
  const std::string icon = "/icons/logo.icns";
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(icon.data()), static_cast<CFIndex>(icon.size()), false);
  CFDictionarySetValue(dialog, kCFUserNotificationIconURLKey, url);
  CFRelease(url);
  CFDictionarySetValue(dialog, kCFUserNotificationDefaultButtonTitleKey, CFSTR("OK"));
  return dialog;
}

std::string textOf(CFStringRef value) {
  char buffer[256];
  if (value == nullptr || !CFStringGetCString(value, buffer, sizeof(buffer), kCFStringEncodingUTF8)) return "<none>";
  return buffer;
}

TEST(CFUserNotification, AnswersAsTheAnswerFileSays) {
  const struct {
    const char* answer;
    SInt32 result;
    CFOptionFlags response;
  } cases[] = {
      {"default typed text", 0, kCFUserNotificationDefaultResponse},
      {"alternate", 0, kCFUserNotificationAlternateResponse},
      {"other", 0, kCFUserNotificationOtherResponse},
      {"timeout", 0, kCFUserNotificationCancelResponse},
      {"failure", -1, 0},
  };
  for (const auto& c : cases) {
    TempRoot root;
    root.writeFile(ANSWER, std::string(c.answer) + "\n");
    CFMutableDictionaryRef dialog = passwordDialog();
    SInt32 error = 1;
    CFUserNotificationRef notification = CFUserNotificationCreate(
        kCFAllocatorDefault, 240, kCFUserNotificationPlainAlertLevel | CFUserNotificationSecureTextField(0), &error,
        dialog);
    CFRelease(dialog);
    ASSERT_NE(notification, nullptr) << c.answer;
    EXPECT_EQ(error, 0);
    CFOptionFlags response = 0;
    EXPECT_EQ(CFUserNotificationReceiveResponse(notification, 0, &response), c.result) << c.answer;
    if (c.result == 0) {
      EXPECT_EQ(response & 3, c.response) << c.answer;
    }
    if (c.response == kCFUserNotificationDefaultResponse && c.result == 0) {
      EXPECT_EQ(textOf(CFUserNotificationGetResponseValue(notification, kCFUserNotificationTextFieldValuesKey, 0)),
                "typed text");
      EXPECT_EQ(CFUserNotificationGetResponseValue(notification, kCFUserNotificationTextFieldValuesKey, 1), nullptr);
    }
    CFRelease(notification);
  }
}

TEST(CFUserNotification, RecordsWhatTheDialogShows) {
  TempRoot root;
  root.writeFile(ANSWER, "alternate\n");
  CFMutableDictionaryRef dialog = passwordDialog();
  CFUserNotificationRef notification = CFUserNotificationCreate(
      kCFAllocatorDefault, 240, kCFUserNotificationCautionAlertLevel | CFUserNotificationSecureTextField(0), nullptr,
      dialog);
  CFRelease(dialog);
  ASSERT_NE(notification, nullptr);
  CFRelease(notification);
  EXPECT_EQ(root.readFile("/var/run/CFUserNotification/shown"),
            "Timeout=240\nAlertLevel=2\nSecureTextFields=0\nAlertHeader=Header\nIconURL=/icons/logo.icns\n"
            "DefaultButtonTitle=OK\n");
}

TEST(CFUserNotification, CannotBeShownWithoutSomeoneToAnswer) {
  for (const char* answer : {static_cast<const char*>(nullptr), "shrug\n"}) {
    TempRoot root;
    if (answer != nullptr) root.writeFile(ANSWER, answer);
    CFMutableDictionaryRef dialog = passwordDialog();
    SInt32 error = 0;
    EXPECT_EQ(CFUserNotificationCreate(kCFAllocatorDefault, 240, 0, &error, dialog), nullptr);
    EXPECT_NE(error, 0);
    CFRelease(dialog);
    EXPECT_FALSE(root.exists("/var/run/CFUserNotification/shown"));
  }
}

}  // namespace
