#pragma once

namespace qvp {

// The maker's code-signing identities: what the agent checks before it starts a
// program of the maker's or installs one of its packages.
// The notifier application, as "codesign -d --verbose=2" names its signer.
const char APPLICATION_SIGNER_AUTHORITY[] = "Authority=Developer ID Application: Varnholt";
// An installer package, as "pkgutil --check-signature" names its signer.
const char INSTALLER_SIGNER[] = "Developer ID Installer: Varnholt";

}  // namespace qvp
