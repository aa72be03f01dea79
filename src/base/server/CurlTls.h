#pragma once

#include <curl/curl.h>

#include <string>

namespace qvp {

class OptionsStore;

// Every TLS transfer of the agent verifies its peer's certificate and host name:
// against the system's CA store, or against the PEM bundle `caFile` names when it
// is not empty (a management server under a private CA).
void applyPeerVerification(CURL* curl, const std::string& caFile);

// The PEM bundle of the setting "ws_cafile"; empty (the system store) by default.
std::string caFileSetting(const OptionsStore& options);

}  // namespace qvp
