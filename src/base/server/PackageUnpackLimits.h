#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/base/server/TarMemberReader.h"

namespace qvp {

// What a package the server sends (the encrypted-USB kit, an upgrade) may
// unpack to, checked before anything of it is unpacked: at most this much in
// all, and at most the content engine's expansion ratio (100) times the bytes
// downloaded. A package past either is refused with an ERROR line naming the
// package (`what`) and the limit.
constexpr uint64_t PACKAGE_UNPACK_LIMIT = uint64_t{1} << 30;

// The bytes a package of `downloadedBytes` may unpack to: the smaller limit.
uint64_t packageUnpackAllowance(uint64_t downloadedBytes);

// One member of a ZIP archive as libzip reads it: its name, and the bytes it
// inflates to.
struct ZipMember {
  std::string name;
  uint64_t size = 0;
};

// A ZIP archive: every member is inflated (nothing is written) and counted, so
// that sizes its headers misstate count as what they are; the count stops at
// the allowance. False, with an ERROR line, past it or for an archive that
// cannot be read whole; `members` (when given) receives the members read.
bool zipUnpacksWithinLimits(const std::string& archive, const char* what, std::vector<ZipMember>* members = nullptr);

// A tar archive: only a plain one is taken (a compressed one or one with sparse
// members unpacks to more than it holds), read as a tar program reads it (pax
// records of any length, with the sizes they give; an archive whose headers a
// tar program would read otherwise is refused), and the sizes of its members
// must stay within the allowance. Only regular files, folders, links, devices
// and FIFOs are members; a link whose target starts at the top or climbs with
// ".." is refused too. False, with an ERROR line, otherwise; `members` (when
// given) receives the members read.
bool tarUnpacksWithinLimits(const std::string& archive, const char* what,
                            std::vector<TarMember>* members = nullptr);

// Whether a link target of a package may reach beyond the folder the package
// unpacks into: it starts at the top or climbs with "..".
bool packageLinkMayReachOutside(const std::string& target);

}  // namespace qvp
