#pragma once

#include "src/dlp/cap/extract/FilePropertiesCheckOptions.h"

namespace cf {

class ScanContext;
class ScannerConfig;

// The rules about a file itself, applied to the first chunk of every scanned
// file and of every new item inside one, before its content is searched. In
// order: a blacklisted name (when `options` asks), a blacklisted folder
// (always), a whitelisted folder (when asked), the size limit (when asked); then
// the type of the chunk is detected into the context's `mimeType`, and, when
// asked, a monitored type is checked.
//
// True when a rule decided that the file is blocked and its scan ends here. A
// file in a whitelisted folder gives false with the context's `whitelisted` set:
// the caller treats it as clean without scanning it. A blacklisted folder is
// reported as a threat of its own and ends the scan, except in a data-at-rest
// scan, where the later rules still run and decide.
bool checkFileProperties(const char* data, unsigned long length, ScanContext& context,
                         const ScannerConfig& configuration, FilePropertiesCheckOptions options);

}  // namespace cf
