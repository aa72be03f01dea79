#include "support/Fixture.h"

#include <fstream>
#include <sstream>

namespace qvp_test {

// The folder is given by the build, whatever folder a test runs in: a path taken
// from the compiler's own file names may be relative to the build folder.
std::string readFixture(const std::string& relativePath) {
  std::ifstream in(std::string(QVP_TEST_FIXTURES_DIR) + "/" + relativePath, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace qvp_test
