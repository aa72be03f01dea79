#pragma once

#include <string>

namespace ec_crypt_util {

// Outputs of the container procedures (a new container, a restored file) are
// written under a temporary name beside their final one and renamed into place
// only when complete and verified, never over a file that exists: a crash or a
// kill leaves the user's file and the temporary name, never a partial output
// under a name someone relies on. A temporary name is ".qvp-output-" followed by
// eight characters of [A-Za-z0-9], whatever the output's name, so that every
// name whose output fits in a folder entry has room for it.

// Creates a temporary file for an output in the open folder `folder`
// (exclusively, never through a link, 0600, open for writing). The descriptor,
// with the temporary name in `temporaryName`; -1 with errno otherwise.
int createTemporaryOutput(int folder, std::string& temporaryName);

// Renames the complete temporary file into `name`, which must not exist (EEXIST
// otherwise, the temporary file kept for its caller to remove). 0 or an errno.
int placeTemporaryOutput(int folder, const std::string& temporaryName, const std::string& name);

// Removes what an interrupted procedure left in `folder`: entries of the
// temporary pattern (or of the pattern earlier versions gave the output `name`,
// "." + name + ".qvp-" and eight characters) that are regular files of this
// process's owner with one link. The number removed; each is logged.
int removeTemporaryLeftovers(int folder, const std::string& name);

}  // namespace ec_crypt_util
