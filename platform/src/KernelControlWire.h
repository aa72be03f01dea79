#pragma once
// How a kernel-control socket talks to whoever plays the extension: one
// SOCK_SEQPACKET Unix-domain connection per kernel-control connection, carrying
// one request message per option call and one reply message for each.

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace kernel_control_wire {

enum Operation : uint32_t {
  SET_OPTION = 1,  // the option's bytes follow the request
  GET_OPTION = 2,  // `length` is the caller's room for the value
};

struct Request {
  uint32_t operation;
  int32_t option;
  uint32_t length;
};

// An errno value (0 for success), and for a get the value's bytes after it.
struct Reply {
  int32_t error;
  uint32_t length;
};

// Longest option value carried either way.
const size_t MAX_OPTION_LENGTH = 65536;

// Where the control `name` listens, below the platform root; empty when `name`
// cannot be a control name (empty, too long, or a path rather than a name).
std::string controlPath(const std::string& name);

}  // namespace kernel_control_wire
