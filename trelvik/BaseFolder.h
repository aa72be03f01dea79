#pragma once

#include <string>

#include "trelvik/RizezeInstallContext.h"

namespace rizeze {

// The folder above the base folder, which must be as safe as the base folder.
extern const char SETTINGS_DIR[];

// Whether the settings folder and the base folder are real folders owned by root
// that no other user may write (a group write bit only for group 0): root writes
// keys and rules there, so a link or a folder that someone else may change would
// let that someone choose what root writes or trusts. Logs what is wrong and,
// when `reason` is given, puts it there in words for the console.
bool baseFoldersAreSafe(const RizezeInstallContext& context, std::string* reason = nullptr);

// Creates the settings folder when missing (and the folders above it) and the
// base folder, mode 0755, then checks them as above. False, with the reason as
// above, when one cannot be made or is not safe.
bool prepareBaseFolders(const RizezeInstallContext& context, std::string* reason = nullptr);

}  // namespace rizeze
