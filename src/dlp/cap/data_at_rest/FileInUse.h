#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace qvp {

// What tells a file action that someone else is writing to the file it is
// about to destroy, move or remove: its status moved since the action looked
// at it, or another process can write to it now (a descriptor open for
// writing, or a shared mapping with write access, which writes without moving
// the modification time of a dirty page).

// Whether `now` is the file of `then`, unchanged: a writer changes its size or
// its modification time, and any change of content or metadata its change time.
bool unchangedSince(const struct stat& then, const struct stat& now);
// The same without the change time, which renaming the file moves too.
bool contentUnchangedSince(const struct stat& then, const struct stat& now);

// True when a process other than this one can write to the open file
// `descriptor`, or when that cannot be told (a writer that keeps its descriptor
// or mapping goes on writing into whatever the action makes of the file). The
// WARN line says "<refusal> <shownPath>: " and who.
bool writtenByAnother(int descriptor, const char* refusal, const std::string& shownPath);

}  // namespace qvp
