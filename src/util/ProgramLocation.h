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

namespace detail {

// The same decisions for a given executable path.
bool isInsideAppBundle(const std::string& executablePath);
std::string resourcesPathFor(const std::string& executablePath, bool trailingSlash);

}  // namespace detail

}  // namespace qvp
