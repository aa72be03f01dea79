#pragma once

#include <string>

namespace qvp {
class OptionsStore;
}

namespace cf {

// Fetches `url` into the file `destination` (in the encrypted-stream format with
// `encrypt`, under the key of `options`' settings), through the settings' proxy
// with `useProxy`, within `timeoutSeconds`. True when the file is in place. The
// agent's HTTPS downloader has this shape; the engine does not link it and is
// handed it by its host at start-up.
using FileDownloader = bool (*)(const std::string& url, const std::string& destination,
                                const qvp::OptionsStore* options, long timeoutSeconds, bool useProxy, bool encrypt);

// Installs the downloader the engine uses; null removes it.
void setFileDownloader(FileDownloader downloader);

// Runs the installed downloader; without one, logs an ERROR and gives false.
bool downloadFileTo(const std::string& url, const std::string& destination, const qvp::OptionsStore* options,
                    long timeoutSeconds, bool useProxy, bool encrypt);

}  // namespace cf
