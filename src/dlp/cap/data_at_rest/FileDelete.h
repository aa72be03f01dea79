#pragma once

#include <string>

#include "src/dlp/cap/data_at_rest/ActionRecord.h"

namespace qvp {

// Deletes the regular file `name` of the open folder `folder` for the delete
// action: its name goes to a private one first (RetiredName.h, recorded in
// `record` when given), and the private name is removed only when the file
// stayed unchanged meanwhile and no other process can write to it (a
// descriptor open for writing or a shared writable mapping, whose writes
// would be lost with the file); otherwise the file gets its name back and the
// answer is EBUSY (when a new file took the name meanwhile, the file stays
// under its private name, recorded as it is then). A run cut short after the
// rename, or left with such a file, carries on with the file its record names. 0, or an errno. `otherNameRemains` is set when the file
// has another link, which still holds its content. `shownPath` names the file
// in log lines.
int deleteFileEntry(int folder, const std::string& name, const std::string& shownPath, ActionRecord* record,
                    bool& otherNameRemains);

}  // namespace qvp
