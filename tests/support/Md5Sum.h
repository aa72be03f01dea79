#pragma once

#include <gtest/gtest.h>

#include <string>

#include "src/util/ShellCommand.h"

namespace qvp_test {

// The MD5 of a file as the md5sum tool prints it: the oracle for our digests.
inline std::string md5sumOf(const std::string& path) {
  struct OutputCollector {
    std::string text;
    void operator()(const char* piece) { text += piece; }
  };
  const char* const argv[] = {"/usr/bin/md5sum", path.c_str(), nullptr};
  OutputCollector output;
  EXPECT_EQ(qvp::runSynchronousCommand(argv, output), 0);
  return output.text.substr(0, 32);
}

}  // namespace qvp_test
