#pragma once
// Walks of /proc that several stand-ins make: the processes, and the open
// descriptors of one process.

#include <sys/types.h>

#include <functional>

namespace qvp_platform_detail {

// Calls `visit` with the id of every process /proc lists, until it returns
// false. False when /proc could not be read.
bool forEachProcess(const std::function<bool(pid_t pid)>& visit);

// Calls `visit` for each open descriptor of process `pid`, with the open
// folder /proc/<pid>/fd and the descriptor's entry name in it, until it
// returns false. False when the folder could not be opened (the process is
// gone, is a kernel thread, or is not ours to read).
bool forEachDescriptor(pid_t pid, const std::function<bool(int folder, const char* name)>& visit);

}  // namespace qvp_platform_detail
