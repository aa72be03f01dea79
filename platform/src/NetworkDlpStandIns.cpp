#include <NetworkDlpTestInterface.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "PlatformFiles.h"
#include "src/util/PlatformRoot.h"

namespace qvp_platform {

namespace {

const char PACKET_FILTER_STATE[] = "/var/run/pf/";
const char PREFERENCES_SUFFIX[] = ".defaults/";
// Markers the stand-ins look for before they change anything.
const char FLUSHES_REFUSED[] = "flush.refused";
const char CHANGES_REFUSED_SUFFIX[] = ".refused";

// Creates (`present`) or removes the empty file `path`.
void setMarker(const std::string& path, bool present) {
  if (present) {
    qvp_platform_detail::makeParentFolders(path, 0755);
    qvp_platform_detail::replaceFile(path, "", 0644);
  } else {
    unlink(path.c_str());
  }
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// Copies the stand-in `name` of platform/tools to `toolPath` below the root.
bool installTool(const char* name, const char* toolPath) {
  const std::string target = qvp::platformPath(toolPath);
  if (!qvp_platform_detail::makeParentFolders(target, 0755)) return false;
  const std::string text = contentOf(std::string(QVP_PLATFORM_TOOLS_DIR) + "/" + name);
  return !text.empty() && qvp_platform_detail::replaceFile(target, text, 0755);
}

// The names in `folder` that end with `suffix`, sorted.
std::vector<std::string> namesEndingWith(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  DIR* entries = opendir(folder.c_str());
  if (entries == nullptr) return names;
  while (dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(name);
    }
  }
  closedir(entries);
  std::sort(names.begin(), names.end());
  return names;
}

std::string packetFilterState() { return qvp::platformPath(PACKET_FILTER_STATE); }

}  // namespace

PacketFilterStandIn::PacketFilterStandIn() : installed_(installTool("pfctl", "/sbin/pfctl")) {}

std::string PacketFilterStandIn::anchorRules(const std::string& anchor) const {
  std::string name = anchor;
  std::replace(name.begin(), name.end(), '/', '%');
  return contentOf(packetFilterState() + "anchors/" + name);
}

std::vector<std::string> PacketFilterStandIn::loads(const std::string& anchor) const {
  const std::string folder = packetFilterState() + "loads/";
  std::vector<std::string> rules;
  for (const std::string& name : namesEndingWith(folder, ".anchor")) {
    const std::string load = folder + name.substr(0, name.size() - std::string(".anchor").size());
    if (contentOf(load + ".anchor") == anchor + "\n") rules.push_back(contentOf(load + ".rules"));
  }
  return rules;
}

size_t PacketFilterStandIn::references() const {
  size_t count = 0;
  DIR* entries = opendir((packetFilterState() + "references").c_str());
  if (entries == nullptr) return 0;
  while (dirent* entry = readdir(entries)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(entries);
  return count;
}

void PacketFilterStandIn::refuseFlushes(bool refuse) const {
  setMarker(packetFilterState() + FLUSHES_REFUSED, refuse);
}

PreferencesStandIn::PreferencesStandIn() : installed_(installTool("defaults", "/usr/bin/defaults")) {}

std::string PreferencesStandIn::read(const std::string& domain, const std::string& key) const {
  const std::string keys = qvp::platformPath(domain) + PREFERENCES_SUFFIX;
  if (exists(keys + key + ".dict")) return "{\n" + contentOf(keys + key + ".dict") + "}\n";
  return contentOf(keys + key + ".value");
}

void PreferencesStandIn::refuseChanges(const std::string& domain, bool refuse) const {
  setMarker(qvp::platformPath(domain) + CHANGES_REFUSED_SUFFIX, refuse);
}

}  // namespace qvp_platform
