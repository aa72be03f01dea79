#pragma once

#include <string>

namespace qvp {

// Whether the running executable lies inside an application bundle (its folder
// contains ".app/Contents/MacOS"). Decided once per process; false for good when
// the executable's path cannot be read.
bool isServiceAppBundle();

// The folder of the agent's resources: the bundle's "Contents/Resources" inside
// a bundle, else the executable's own folder; with a trailing '/' when
// `trailingSlash`. Empty when the executable's path cannot be read.
std::string getResourcesPath(bool trailingSlash);

// The folder of the running executable, in canonical form when it can be
// resolved, with a trailing '/'; the agent's helper programs lie there. Empty
// when the executable's path cannot be read.
std::string getProgramPath();

namespace detail {

// The same decisions for a given executable path.
bool isInsideAppBundle(const std::string& executablePath);
std::string resourcesPathFor(const std::string& executablePath, bool trailingSlash);
std::string programPathFor(const std::string& executablePath);

}  // namespace detail

}  // namespace qvp
