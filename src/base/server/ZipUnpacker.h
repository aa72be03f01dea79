#pragma once

#include <string>

namespace qvp {

// Unpacks the ZIP archive `archive` into `folder`, a folder the daemon made and
// only it may write to. Nothing runs an unzip program, which may read the same
// bytes as other members: the archive must pass zipUnpacksWithinLimits, and
// libzip, the reader that check used, then gives the very members the check
// read, which the daemon writes itself. Only regular files (0644; whoever
// installs them sets other modes) and folders are taken; a link or any other
// kind of member, a name that starts at the top or climbs with "..", and a
// folder that holds data are refused, nothing is written through a link, and
// the bytes written stop at the package's allowance. False, with an ERROR line
// naming the package (`what`) and why; what was unpacked is left for the
// caller to remove with the folder.
bool unpackZipWithinLimits(const std::string& archive, const std::string& folder, const char* what);

}  // namespace qvp
