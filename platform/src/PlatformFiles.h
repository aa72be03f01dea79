#pragma once
// The few file operations the stand-ins make under the platform root.

#include <sys/types.h>

#include <string>

namespace qvp_platform_detail {

// Makes the missing folders above the last name of `path`, with `mode`:
// "/a/b/c" makes "/a" and "/a/b", "/a/b/" makes both too. Folders that exist
// are no error.
bool makeParentFolders(const std::string& path, mode_t mode);

// Replaces `path` with a file of `mode` holding `content`: written beside it
// and renamed over it, so a reader finds the old file or the new one whole.
bool replaceFile(const std::string& path, const std::string& content, mode_t mode);

}  // namespace qvp_platform_detail
