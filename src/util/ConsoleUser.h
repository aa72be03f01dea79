#pragma once

#include <string>

namespace qvp {

// Reports the user who owns the console (the user logged in at the screen): the
// login name in `*name`, the owner's user and group ids in `*uid` and `*gid`;
// each output may be null. With `name`, true when a name was found; without it,
// true when the console belongs to someone other than root.
bool getConsoleUserName(std::string* name, unsigned* uid, unsigned* gid);

// The login name and primary group of the user `uid` as the user database gives
// them; each output may be null. False when the database does not know the user.
bool getUserAccount(unsigned uid, std::string* name, unsigned* primaryGroup);

}  // namespace qvp
