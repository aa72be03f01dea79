#include "fuzz/FuzzSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "src/util/PlatformRoot.h"

namespace qvp_fuzz {

namespace {

void removePrivateRoot();

std::string makePrivateRoot() {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/qvp-fuzz-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) brokenPromise("cannot create the private root");
  setenv("QVP_ROOT", pattern.c_str(), 1);
  std::atexit(removePrivateRoot);
  return pattern;
}

// Never destroyed: the exit handler that removes the folder still needs its name.
const std::string& privateRoot() {
  static const std::string* root = new std::string(makePrivateRoot());
  return *root;
}

void removePrivateRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(privateRoot(), ignored);
}

}  // namespace

const std::string& usePrivateRoot() { return privateRoot(); }

const std::string& usePrivateTempFolder() {
  static const std::string* folder = [] {
    auto* path = new std::string(privateRoot() + "/tmp/");
    if (mkdir(path->c_str(), 0700) != 0 && errno != EEXIST) brokenPromise("cannot create the temporary folder");
    setenv("TMPDIR", path->c_str(), 1);
    return path;
  }();
  return *folder;
}

void addDefaultFlag(int* argc, char*** argv, const char* flag) {
  const std::string text(flag);
  const std::string name = text.substr(0, text.find('=') + 1);
  for (int i = 1; i < *argc; ++i) {
    if (std::string((*argv)[i]).compare(0, name.size(), name) == 0) return;
  }
  // libFuzzer reads the arguments after LLVMFuzzerInitialize; they live as long
  // as the program.
  char** extended = new char*[*argc + 2];
  std::copy(*argv, *argv + *argc, extended);
  extended[*argc] = strdup(flag);
  extended[*argc + 1] = nullptr;
  *argv = extended;
  ++*argc;
}

std::string rootedPath(const std::string& absolutePath) {
  usePrivateRoot();
  return qvp::platformPath(absolutePath);
}

bool writeFileAt(const std::string& path, const std::string& content) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

std::vector<std::string> linesOf(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n') {
      lines.emplace_back();
    } else if (c != '\0') {
      lines.back().push_back(c);
    }
  }
  return lines;
}

std::string readFileAt(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string trimmed(const std::string& text) {
  static const char WHITE_SPACE[] = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(WHITE_SPACE);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(WHITE_SPACE) - first + 1);
}

bool isPieceOfALine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void brokenPromise(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace qvp_fuzz
