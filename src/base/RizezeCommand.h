#pragma once

#include <string>

namespace qvp {

class QvpContext;

// What every request of the local network-DLP proxy begins with.
extern const char RIZEZE_REQUEST_PREFIX[];

// Answers one verdict request of the local network-DLP proxy: true with the
// reply to send. This build has no network DLP: a request is never answered
// (false, empty reply), and one that is the proxy's is logged as not handled.
bool rizezeCommand(const std::string& request, std::string& reply, QvpContext* context);

}  // namespace qvp
