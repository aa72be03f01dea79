#pragma once
// Writing a package's members below a folder the daemon made for it, the same
// way for every archive format it unpacks: nothing on the way is a link that
// is followed, nothing lands outside the folder, and the bytes written are
// counted against the package's allowance as they come.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvp {

// What an unpacked entry may keep of its mode: no set-id bits, and nobody but
// root may change it.
constexpr mode_t PACKAGE_KEPT_MODE_BITS = 0755;

// The longest member name unpacked. A package's own names are far shorter; a
// longer one nests folders so deep that removing the tree by path (the work
// folder goes after every unpacking) runs past the system's path length and
// holds a folder open for every level.
constexpr size_t PACKAGE_MEMBER_NAME_LIMIT = 512;

// Why a member's name is refused, or "" for none: longer than the limit.
std::string memberNameRefusal(const std::string& name);

// The components of a member's name or a hard link's target, "." and empty
// ones left out; false for a name that starts at the top or climbs with "..",
// which would reach outside the folder.
bool splitMemberName(const std::string& name, std::vector<std::string>& components);

// Opens the folder that `components` (less the last) name below `top`; missing
// levels are made (0755) when `make` is set. Nothing on the way is a link that
// is followed. -1 with errno.
int openMemberParent(int top, const std::vector<std::string>& components, bool make);

// Clears the place of a new entry `name` in `folder`: a folder stands in the
// way (false, EISDIR), anything else an earlier member left there goes, as
// unpacking programs replace it.
bool clearMemberPlace(int folder, const char* name);

// Makes the folder `name` in `parent` (mode `mode`, at least 0700), or finds it
// there as a folder. False with errno.
bool makeMemberFolder(int parent, const char* name, mode_t mode);

// How writing one member's file ended.
enum class MemberWrite { Written, Unreadable, OverAllowance, Unwritable };

// Reads up to `length` bytes of the member into `into`: the count, 0 at its
// end, negative when it cannot be read.
using MemberPieceReader = std::function<int64_t(char* into, size_t length)>;

// Writes the member's bytes from `readPiece` to a new file `name` in `parent`
// (created exclusively, never through a link), then sets `mode`. `written`
// counts every package byte written so far; the write stops before it would
// pass `allowance`. Unwritable leaves errno.
MemberWrite writeMemberFile(int parent, const char* name, mode_t mode, const MemberPieceReader& readPiece,
                            uint64_t allowance, uint64_t& written);

// Why an unpacking stopped: the unpacker of each format keeps it this way.
class UnpackRefusal {
 public:
  const std::string& why() const { return why_; }

 protected:
  // Keeps `why`; false.
  bool refuse(const std::string& why);
  // The member `name` cannot be written, for errno's reason; false.
  bool failed(const std::string& name);

 private:
  std::string why_;
};

}  // namespace qvp
