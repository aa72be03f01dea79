#pragma once

namespace cf {

// True for a file under /Users/ that data-at-rest discovery never scans: caches,
// trash, settings and libraries of the user's applications and the system's own
// bookkeeping files in the home folder. Case-sensitive; a null path is not ignored.
bool isIgnoredPath(const char* path);

}  // namespace cf
