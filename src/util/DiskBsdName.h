#pragma once

#include <string>

namespace qvp {

// Names of disks as DiskArbitration and diskutil know them: "disk<N>" for a whole
// disk and "disk<N>s<M>" for one of its volumes, with or without "/dev/" before.
// Only such names are handed to unmount, eject or mount, so that no other text can
// reach them.

bool isDiskBsdName(const std::string& name);

// isDiskBsdName; otherwise logs ERROR "Refusing to %s \"%s\": not a disk BSD
// name" (`action`, the name) and gives false.
bool acceptDiskBsdName(const std::string& name, const char* action);

// True when `mountSource` (as "/dev/disk2s1") is on the disk `disk` (as
// "/dev/disk2"): the disk itself or one of its volumes, never another disk whose
// number merely begins the same ("/dev/disk21s1").
bool isOnDisk(const std::string& mountSource, const std::string& disk);

}  // namespace qvp
