#pragma once

#include <string>

#include "support/TempRoot.h"

namespace qvp_test {

// What "codesign -d --verbose=2" of the maker's application prints.
const char CODESIGN_OUTPUT[] =
    "Executable=/Applications/Tovmira.app/Contents/MacOS/Tovmira\n"
    "Authority=Developer ID Application: Varnholt Ltd (AB12CD34EF)\n"
    "Authority=Developer ID Certification Authority\n"
    "Authority=Apple Root CA\n";

// The file that makes a bundle fail the stand-in's verification, as a bundle
// whose signature does not cover its contents would: the mark travels with the
// bundle when it is copied.
const char NOT_GENUINE_MARK[] = "Contents/not-genuine";

// A "/usr/bin/codesign" below the root. "--verify ..." calls are appended to
// "codesign.verified" (one line of arguments each) and exit with `verifyExitCode`,
// or with 1 when the bundle (the last argument) holds NOT_GENUINE_MARK. Other
// calls record their arguments in "codesign.args" ("[arg]" lines, the last call
// only), print CODESIGN_OUTPUT on standard error and exit with `exitCode`.
inline void installCodesign(const TempRoot& root, int exitCode, int verifyExitCode = 0) {
  root.writeFile("/usr/bin/codesign",
                 std::string("#!/bin/sh\n"
                             "if [ \"$1\" = --verify ]; then\n"
                             "  for a in \"$@\"; do printf '[%s]' \"$a\"; last=\"$a\"; done >> \"$0.verified\"\n"
                             "  echo >> \"$0.verified\"\n"
                             "  [ -e \"$last/") +
                     NOT_GENUINE_MARK + "\" ] && exit 1\n  exit " + std::to_string(verifyExitCode) +
                     "\nfi\n"
                     "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0.args\"\n"
                     "printf '%s' '" +
                     CODESIGN_OUTPUT + "' >&2\nexit " + std::to_string(exitCode) + "\n",
                 0755);
}

}  // namespace qvp_test
