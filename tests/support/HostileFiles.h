#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "support/TempRoot.h"

namespace qvp_test {

// What a local attacker can put where the agent expects a regular file: each
// must be refused quickly, with a WARN line, and nothing of it read or copied.
enum class HostileFile {
  FIFO,            // a FIFO that nobody writes to: a blocking open never returns
  DEVICE,          // a link-free path to an endless device ("/dev/zero" itself)
  FOLDER,          // a folder
  LINK_TO_SECRET,  // a final link to a root-only 0600 file
  SWAPPED_FOLDER,  // a folder on the way replaced by a link to root's folder
  OVER_THE_CAP,    // a regular file one byte larger than the caller's cap
};

inline const char* hostileFileName(HostileFile kind) {
  switch (kind) {
    case HostileFile::FIFO:
      return "fifo";
    case HostileFile::DEVICE:
      return "device";
    case HostileFile::FOLDER:
      return "folder";
    case HostileFile::LINK_TO_SECRET:
      return "link_to_secret";
    case HostileFile::SWAPPED_FOLDER:
      return "swapped_folder";
    case HostileFile::OVER_THE_CAP:
      return "over_the_cap";
  }
  return "unknown";
}

// How the WARN line of a refusal ends for a file of the kind `kind` ("it is a
// FIFO, not a regular file"); a swapped folder is refused as a link. Empty for
// OVER_THE_CAP, whose line is the caller's own.
inline std::string hostileRefusal(HostileFile kind) {
  switch (kind) {
    case HostileFile::FIFO:
      return "it is a FIFO, not a regular file";
    case HostileFile::DEVICE:
      return "it is a device, not a regular file";
    case HostileFile::FOLDER:
      return "it is a folder, not a regular file";
    case HostileFile::LINK_TO_SECRET:
    case HostileFile::SWAPPED_FOLDER:
      return "it is a link, not a regular file";
    case HostileFile::OVER_THE_CAP:
      break;
  }
  return "";
}

// True when a WARN line of the diagnostic log `log` holds `text`.
inline bool hasWarnLine(const std::string& log, const std::string& text) {
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find(" WARN ") != std::string::npos && line.find(text) != std::string::npos) return true;
    start = end + 1;
  }
  return false;
}

inline const std::vector<HostileFile>& allHostileFiles() {
  static const std::vector<HostileFile> all = {HostileFile::FIFO,           HostileFile::DEVICE,
                                               HostileFile::FOLDER,         HostileFile::LINK_TO_SECRET,
                                               HostileFile::SWAPPED_FOLDER, HostileFile::OVER_THE_CAP};
  return all;
}

// The secret every hostile link leads to: root's own file, readable by root only.
const char HOSTILE_SECRET_TEXT[] = "root-only secret 4111 1111 1111 1111\n";

// Places the hostile file `kind` so that `folder` + "/" + `relativePath` names
// it (`relativePath` must hold one folder level, "sub/name", for SWAPPED_FOLDER
// to swap "sub"); returns that whole path. The secret lives in `secretFolder`,
// outside `folder`. `cap` is the caller's read limit, for OVER_THE_CAP. A
// DEVICE path is "/dev/zero" itself, wherever `folder` is.
inline std::string makeHostileFile(HostileFile kind, const std::string& folder, const std::string& relativePath,
                                   const std::string& secretFolder, size_t cap) {
  makeDirectories(secretFolder);
  auto writeSecret = [](const std::string& file) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      (void)!write(fd, HOSTILE_SECRET_TEXT, sizeof HOSTILE_SECRET_TEXT - 1);
      close(fd);
    }
    chmod(file.c_str(), 0600);
  };
  const std::string secret = secretFolder + "/secret.txt";
  writeSecret(secret);
  const std::string path = folder + "/" + relativePath;
  const size_t slash = path.rfind('/');
  makeDirectories(path.substr(0, slash));
  switch (kind) {
    case HostileFile::FIFO:
      mkfifo(path.c_str(), 0666);
      return path;
    case HostileFile::DEVICE:
      return "/dev/zero";
    case HostileFile::FOLDER:
      makeDirectories(path);
      return path;
    case HostileFile::LINK_TO_SECRET:
      (void)!symlink(secret.c_str(), path.c_str());
      return path;
    case HostileFile::SWAPPED_FOLDER: {
      // The level just above the file becomes a link to the secret's folder,
      // which holds a file of the same name.
      const std::string level = path.substr(0, slash);
      const std::string name = path.substr(slash + 1);
      removeTree(level);
      (void)!symlink(secretFolder.c_str(), level.c_str());
      writeSecret(secretFolder + "/" + name);
      return path;
    }
    case HostileFile::OVER_THE_CAP: {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        (void)!ftruncate(fd, static_cast<off_t>(cap) + 1);
        close(fd);
      }
      return path;
    }
  }
  return path;
}

// Runs `call` on another thread and gives its result. A call that does not
// return within `limit` (held by a FIFO, reading an endless device) fails the
// test and ends the program: its thread could never be joined.
template <typename Result>
Result returnsWithin(std::chrono::milliseconds limit, const std::function<Result()>& call) {
  auto result = std::async(std::launch::async, call);
  if (result.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not return within " << limit.count() << " ms";
    std::abort();
  }
  return result.get();
}

// Refused files are turned away at once.
template <typename Result>
Result withinOneSecond(const std::function<Result()>& call) {
  return returnsWithin<Result>(std::chrono::seconds(1), call);
}

}  // namespace qvp_test
