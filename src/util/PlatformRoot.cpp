#include "src/util/PlatformRoot.h"

#include <cstdlib>

namespace qvp {

std::string platformPath(const std::string& absolutePath) {
  const char* root = std::getenv("QVP_ROOT");
  if (root == nullptr || *root == '\0') return absolutePath;
  std::string rooted(root);
  while (!rooted.empty() && rooted.back() == '/') rooted.pop_back();
  if (absolutePath.empty() || absolutePath.front() != '/') rooted.push_back('/');
  return rooted + absolutePath;
}

}  // namespace qvp
