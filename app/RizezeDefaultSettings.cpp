#include "app/RizezeDefaultSettings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "src/util/FileUtil.h"
#include "src/util/Logger.h"

namespace qvp {

const char DEFAULT_RIZEZE_SETTINGS_TEMPLATE[] =
    "{\"meta\":{\"root\":\"rizeze\",\"type\":\"RizEzeSettings\",\"version\":\"1.0.0\"},"
    "\"rizeze\":{\"app_whitelist\":[{\"exec_path_glob\":\"%s*\"},{\"pid\":-1}]}}";

namespace {

const char PLACEHOLDER[] = "%s";
// The proxy runs as root and only reads the file; what it lets pass is no secret.
const mode_t DEFAULT_SETTINGS_MODE = 0644;

// The folder as the text of a JSON string, so that a quote or backslash in it
// cannot end the string early.
std::string jsonStringText(const std::string& text) {
  std::string escaped;
  for (const char character : text) {
    const unsigned char byte = static_cast<unsigned char>(character);
    if (character == '"' || character == '\\') {
      escaped += '\\';
      escaped += character;
    } else if (byte < 0x20) {
      char code[8];
      snprintf(code, sizeof(code), "\\u%04x", byte);
      escaped += code;
    } else {
      escaped += character;
    }
  }
  return escaped;
}

}  // namespace

std::string defaultRizezeSettings(const std::string& programFolder) {
  std::string text = DEFAULT_RIZEZE_SETTINGS_TEMPLATE;
  text.replace(text.find(PLACEHOLDER), strlen(PLACEHOLDER), jsonStringText(programFolder));
  return text;
}

bool createDefaultRizezeSettings(const std::string& path, const std::string& programFolder) {
  if (file_util::writeNewFile(path, defaultRizezeSettings(programFolder), DEFAULT_SETTINGS_MODE)) return true;
  const int error = errno;
  QLOG_INFO("failed to create default settings file errno: %d, '%s'", error, path.c_str());
  return false;
}

}  // namespace qvp
