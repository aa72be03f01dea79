#pragma once

#include <string>

namespace qvp {

// The fallbacks that run "/usr/sbin/diskutil" when DiskArbitration could not take
// a medium off line, and that mount a volume again. `bsdName` is a disk BSD name
// ("/dev/disk2" or "/dev/disk2s1", see DiskBsdName.h); any other text is refused
// with an ERROR line and nothing is run.

// Starts "diskutil unmountDisk force <name>" fully detached, without waiting for
// it. True when it was started.
bool unmountForcedAsync(const std::string& bsdName);

// Starts "diskutil eject <name>" fully detached, without waiting for it. True
// when it was started.
bool ejectDiskByRunningDiskutilAsync(const std::string& bsdName);

// Runs "diskutil mount <name>" as a child process and waits for it. True when it
// exited with 0.
bool mountVolumeByRunningDiskutil(const std::string& bsdName);

}  // namespace qvp
