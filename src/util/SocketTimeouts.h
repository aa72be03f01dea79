#pragma once

#include <chrono>

namespace qvp {

// Bounds how long a receive or a send on the socket `fd` (and a connect to a
// server whose backlog is full) waits for the other side; 0 or the errno.
int setSocketTimeouts(int fd, std::chrono::milliseconds timeout);

}  // namespace qvp
