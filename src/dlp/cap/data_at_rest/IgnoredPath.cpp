#include "src/dlp/cap/data_at_rest/IgnoredPath.h"

#include <string_view>

namespace cf {

namespace {

constexpr std::string_view USERS_PREFIX = "/Users/";

// Folders anywhere below a home folder whose files are application state, not
// the user's documents.
constexpr std::string_view IGNORED_FOLDERS[] = {
    "/.Trash/", "/.cache/",  "/.config/", "/.fontconfig/", "/.local/",
    "/Library/", "/iTunes/", "/SC Info/", "/.dropbox/",    "/.ssgui_app/",
};

// Single files, by their final path components.
constexpr std::string_view IGNORED_ENDINGS[] = {
    "/syncclientconfig.xml",
    "/FileCloudSyncData/client/syncclient.log",
    "/FileCloudSyncData/client/syncclient.db",
    "/FileCloudSyncData/client/offline.db",
    "/.CFUserTextEncoding",
    "/.DS_Store",
    "/.Xauthority",
    "/.bash_history",
    "/.pkglist",
};

}  // namespace

bool isIgnoredPath(const char* path) {
  if (path == nullptr) {
    return false;
  }
  const std::string_view text(path);
  if (text.substr(0, USERS_PREFIX.size()) != USERS_PREFIX) {
    return false;
  }
  for (std::string_view folder : IGNORED_FOLDERS) {
    if (text.find(folder) != std::string_view::npos) return true;
  }
  for (std::string_view ending : IGNORED_ENDINGS) {
    if (text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending) return true;
  }
  return false;
}

}  // namespace cf
