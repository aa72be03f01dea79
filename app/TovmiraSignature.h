#pragma once

#include <string>

namespace qvp {

// Whether the encrypted-USB application bundle at `appPath` is the maker's:
// "codesign --verify --strict" accepts its signature as anchored at Apple, and the
// signer's authority line is the maker's. A bundle that fails either is not run,
// deployed or kept.
bool isGenuineTovmira(const std::string& appPath);

}  // namespace qvp
