#pragma once
// The temporary file into which a filter spools its input when its reader needs
// the whole document as a file.

#include <cstdio>
#include <string>

namespace cf {

// Writes the input from `cursor` to `end` to `file` and moves `cursor` past what
// was written: 0, also for no input, or -1 when nothing could be written.
int spoolInput(FILE* file, const char*& cursor, const char* end);

// Closes `file` when it is open and removes the file at `path` when there is one;
// both are left empty.
void discardSpoolFile(FILE*& file, std::string& path);

}  // namespace cf
