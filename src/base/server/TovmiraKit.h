#pragma once

#include <string>

namespace qvp {

// Installing the unpacked kit of the encrypted-USB application: its members
// "Tovmira.app" and "Tovmira.exe" are copied from `unpackedFolder` into
// `destinationFolder`, and the application's executable
// "Tovmira.app/Contents/MacOS/Tovmira" is made executable for all.
//
// The archive comes from outside, so the unpacked tree is examined first without
// following links: a symbolic link or a special file (FIFO, socket, device)
// anywhere in it refuses the whole kit (logged at ERROR with the member), and
// nothing reaches `destinationFolder`. The executable's mode is changed on the
// file itself, opened without following a link below `destinationFolder`.
// True when the executable is in place and executable. `unpackedFolder` must be
// a folder nobody else can write to; it is left as it is.
bool installKitMembers(const std::string& unpackedFolder, const std::string& destinationFolder);

}  // namespace qvp
