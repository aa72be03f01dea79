#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "src/dlp/cap/data_at_rest/EcCryptProvider.h"
#include "src/util/Md5.h"
#include "src/util/ShellCommand.h"
#include "src/util/StringUtils.h"

namespace container_test {

// The python3-cryptography writer and reader of containers beside this file.
inline std::string oracleScript() { return QVP_CONTAINER_ORACLE_SCRIPT; }

// Runs a program (no shell) and gives {exit code or -1, standard output}.
struct ToolRun {
  int exitCode;
  std::string output;
};
inline ToolRun runTool(const std::vector<std::string>& arguments) {
  struct Collector {
    std::string text;
    void operator()(const char* piece) { text += piece; }
  } collector;
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const int status = qvp::runSynchronousCommand(argv.data(), collector);
  return {status < 0 ? -1 : (status >> 8) & 0xFF, collector.text};
}

inline std::string hex(const uint8_t* bytes, size_t length) {
  std::string text;
  qvp::str::hexEncode(bytes, length, text);
  return text;
}

inline std::string hex(const std::string& bytes) {
  return hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline std::string hex(const ec_crypt::EcKey& key) { return hex(key.data(), key.size()); }

inline std::string unhex(const std::string& text) {
  std::string bytes;
  qvp::str::hexDecode(text, bytes);
  return bytes;
}

// A client key of 32 bytes counting up from `first`.
inline ec_crypt::EcKey keyFrom(uint8_t first) {
  ec_crypt::EcKey key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first + i);
  return key;
}

inline std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void writeWhole(const std::string& path, const std::string& content, mode_t mode = 0644) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  chmod(path.c_str(), mode);
}

inline bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// Text with every byte value, `length` bytes long.
inline std::string sampleBytes(size_t length, unsigned salt = 0) {
  std::string text(length, '\0');
  uint32_t x = 2463534242u + salt;
  for (size_t i = 0; i < length; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    text[i] = static_cast<char>(x);
  }
  return text;
}

// The lower-case hexadecimal MD5 of `content`.
inline std::string md5Of(const std::string& content) {
  std::string digest;
  qvp::Md5::compute(content.data(), content.size(), digest);
  return digest;
}

// The first word of a tool's output line ("sum  file" or "HMAC(...)= sum").
inline std::string digestOf(const ToolRun& run) {
  const size_t equals = run.output.find("= ");
  if (equals != std::string::npos) return run.output.substr(equals + 2, run.output.find('\n') - equals - 2);
  return run.output.substr(0, run.output.find(' '));
}

}  // namespace container_test

namespace container_test {

// True when the diagnostic log holds a line of `level` ("WARN", "ERROR") whose
// message begins with `message`.
inline bool hasLogLine(const std::string& log, const std::string& level, const std::string& message) {
  std::string padded = level;
  padded.resize(6, ' ');
  return log.find(" " + padded + " " + message) != std::string::npos;
}

}  // namespace container_test
