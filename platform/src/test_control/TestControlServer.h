#pragma once
// The kernel stand-in's test control: a Unix socket through which a test outside
// the daemon's process plugs and unplugs hardware in the kernel stand-in that
// runs inside it (the grammar: tests/support/TestControlClient.h). It serves
// only when QVP_TEST_CONTROL names a socket path below the platform root
// (QVP_ROOT); without the variable nothing listens.

namespace qvp_platform_detail {

// Starts serving when the variable asks for it and nothing serves yet; a path
// that is not below the root is refused with a log line. True while serving.
// The serving ends, and the socket file goes, at stopTestControl or when the
// process exits.
bool startTestControl();
// Ends the serving, removes the socket and unplugs what the control plugged.
void stopTestControl();
// How long one connection is served (30 s); 0 restores that.
void setTestControlConnectionTime(int milliseconds);

}  // namespace qvp_platform_detail
