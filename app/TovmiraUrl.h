#pragma once

#include <string>

namespace qvp {

class OptionsStore;

// The server sent the download address of the encrypted-USB application: the
// agent's own copy in the settings folder ("Tovmira.app" and "Tovmira.exe"),
// from which devices receive the application, is downloaded again from it when
// the address changed or the copy is missing. A copy that is not genuine is
// removed. A failed attempt empties "tv.url" so that the next settings reply
// tries again, at most five times in a row; "tv.ver" becomes the copy's version.
// Nothing is committed here. Called by re-provisioning only.
void handleTovmiraUrl(const std::string& address, OptionsStore& options);

namespace tovmira_url {
// Starts the count of failed attempts afresh, as in a new process.
void resetFailedAttemptsForTesting();
}  // namespace tovmira_url

}  // namespace qvp
