#pragma once

namespace qvp {

// The step of connecting a kernel-control socket that failed.
enum class KernelControlStep { NONE, RESOLVE, CONNECT };

// Resolves the control `controlName` to its id (CTLIOCGINFO) and connects the
// kernel-control socket `fd` to its unit 0. NONE when connected; otherwise the
// step that failed, with errno kept. The caller logs and closes as it needs.
KernelControlStep connectKernelControl(int fd, const char* controlName);

}  // namespace qvp
