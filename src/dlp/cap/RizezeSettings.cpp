#include "src/dlp/cap/RizezeSettings.h"

#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"

namespace cf {

namespace detail {

std::string DomainNameNormalizer::operator()(std::string address) const { return address; }

void ParseRizezeAppWhitelistClosure::operator()(TiXmlElement* /*entry*/) const {}

}  // namespace detail

std::string rizezeSettingsPath() { return qvp::platformPath("/etc/qvp/rizeze/rizeze_settings.json"); }

void writeRizezeSettings(ScannerConfig& /*config*/, TiXmlElement* /*value*/) {
  QLOG_WARN("The network-DLP settings file is not written yet");
}

}  // namespace cf
