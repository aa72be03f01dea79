#pragma once
// The part of CoreFoundation that the agent uses: the run loops of its threads,
// and the objects (strings, data, booleans, numbers, dictionaries, sets, arrays) of the
// I/O registry and the system services, file URLs and dialogs for the console user.

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFSet.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>
#include <CoreFoundation/CFUserNotification.h>
