#pragma once
// Dialogs shown to the console user. Here the user is played by files below the
// platform root, in the folder "/var/run/CFUserNotification":
// - "answer", written by whoever plays the user, one line read when a dialog is
//   created: "default TEXT" (the default button, TEXT in the first text field),
//   "alternate", "other", "timeout" (the dialog's own time-out passes: the cancel
//   response) or "failure" (no response can be received). Without the file no
//   dialog can be shown and creating one fails.
// - "shown", written for every dialog created: "Timeout=", "AlertLevel=",
//   "SecureTextFields=" (indices, comma-separated) and one "Key=value" line per
//   entry of the dialog's dictionary (a URL as its file path).

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFString.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned long CFOptionFlags;
typedef struct __CFUserNotification* CFUserNotificationRef;

enum {
  kCFUserNotificationStopAlertLevel = 0,
  kCFUserNotificationNoteAlertLevel = 1,
  kCFUserNotificationCautionAlertLevel = 2,
  kCFUserNotificationPlainAlertLevel = 3,
};

// The button pressed: the low two bits of the response flags.
enum {
  kCFUserNotificationDefaultResponse = 0,
  kCFUserNotificationAlternateResponse = 1,
  kCFUserNotificationOtherResponse = 2,
  kCFUserNotificationCancelResponse = 3,
};

// Text field `index` hides what is typed.
static inline CFOptionFlags CFUserNotificationSecureTextField(CFIndex index) {
  return (CFOptionFlags)(1UL << (16 + index));
}

extern const CFStringRef kCFUserNotificationIconURLKey;
extern const CFStringRef kCFUserNotificationAlertHeaderKey;
extern const CFStringRef kCFUserNotificationAlertMessageKey;
extern const CFStringRef kCFUserNotificationDefaultButtonTitleKey;
extern const CFStringRef kCFUserNotificationAlternateButtonTitleKey;
// One title (a string) for a single text field.
extern const CFStringRef kCFUserNotificationTextFieldTitlesKey;
extern const CFStringRef kCFUserNotificationTextFieldValuesKey;

CFTypeID CFUserNotificationGetTypeID(void);
// Shows the dialog described by `dictionary`, dismissed by itself after `timeout`
// seconds (0: never). Null, with `*error` non-zero, when it cannot be shown.
CFUserNotificationRef CFUserNotificationCreate(CFAllocatorRef allocator, CFTimeInterval timeout, CFOptionFlags flags,
                                               SInt32* error, CFDictionaryRef dictionary);
// Waits for the user's answer; 0 with the button in `*responseFlags`, non-zero
// when no answer could be received.
SInt32 CFUserNotificationReceiveResponse(CFUserNotificationRef userNotification, CFTimeInterval timeout,
                                         CFOptionFlags* responseFlags);
// The text of field `index` after the answer (held by the notification), or null.
CFStringRef CFUserNotificationGetResponseValue(CFUserNotificationRef userNotification, CFStringRef key,
                                               CFIndex index);

#ifdef __cplusplus
}
#endif
