#pragma once

#include <string>
#include <vector>

#include "src/base/server/TarMemberReader.h"

namespace qvp {

// How libarchive reads the tar archive `archive` when it is given tar formats
// only and no filter (no decompression): each member as a TarMember, its type
// '0' (regular file), '1' (hard link), '2' (symbolic link), '3' or '4'
// (device), '5' (folder) or '6' (FIFO), its link target the only one, sparse
// when libarchive gives it holes. False, with `why`, when libarchive cannot
// read it whole or warns about it.
bool readTarWithLibarchive(const std::string& archive, std::vector<TarMember>& members, std::string& why);

// Whether libarchive's reading `read` of a member is the check's reading
// `checked` (tarUnpacksWithinLimits): the same type, name, size and sparseness,
// and a link target that the check saw among those it checked.
bool sameTarMember(const TarMember& checked, const TarMember& read);

// Unpacks the tar archive `archive` into `folder`, a folder the daemon made and
// only it may write to. Nothing runs a tar program, whose choice of format and
// filters is its own: the archive must pass tarUnpacksWithinLimits, libarchive
// (tar formats only, no filter) must read the very members that check read,
// and then the daemon writes them itself. Only regular files, folders and
// links are taken; a name that starts at the top or climbs with "..", a link
// whose target may reach outside the folder and a sparse member are refused,
// nothing is written through a link, and the bytes written stop at the
// package's allowance. False, with an ERROR line naming the package (`what`)
// and why; what was unpacked is then removed, the folder itself kept.
bool unpackTarWithinLimits(const std::string& archive, const std::string& folder, const char* what);

}  // namespace qvp
