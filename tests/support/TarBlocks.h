#pragma once
// Tar archives written block by block, for tests that need headers no tar
// program would write.

#include <cstdint>
#include <cstdio>
#include <string>

namespace qvp_test {
namespace tar {

constexpr size_t BLOCK = 512;
// The two zero blocks that end an archive.
inline const std::string END(2 * BLOCK, '\0');

inline std::string padded(std::string data) {
  data.append((BLOCK - data.size() % BLOCK) % BLOCK, '\0');
  return data;
}

// A POSIX tar header of mode `mode`; `checksumSkew` makes its checksum wrong by
// that much.
inline std::string header(const std::string& name, uint64_t size, char type, const std::string& link = "",
                          unsigned mode = 0644, int checksumSkew = 0) {
  std::string block(BLOCK, '\0');
  auto put = [&](size_t at, const std::string& value) { block.replace(at, value.size(), value); };
  char number[16];
  put(0, name.substr(0, 100));
  snprintf(number, sizeof number, "%07o", mode);
  put(100, number);
  put(108, "0000000");
  put(116, "0000000");
  snprintf(number, sizeof number, "%011llo", static_cast<unsigned long long>(size));
  put(124, number);
  put(136, "15125164000");
  block[156] = type;
  put(157, link.substr(0, 100));
  put(257, std::string("ustar\0" "00", 8));
  put(148, "        ");
  unsigned sum = 0;
  for (const char c : block) sum += static_cast<unsigned char>(c);
  snprintf(number, sizeof number, "%06o", sum + checksumSkew);
  put(148, std::string(number) + '\0');
  return block;
}

// `block` (a header) with `value` written at `at` and its checksum made right
// again, for a field in a form no tar program writes.
inline std::string withField(std::string block, size_t at, const std::string& value) {
  block.replace(at, value.size(), value);
  block.replace(148, 8, "        ");
  unsigned sum = 0;
  for (const char c : block) sum += static_cast<unsigned char>(c);
  char number[16];
  snprintf(number, sizeof number, "%06o", sum);
  block.replace(148, 7, std::string(number) + '\0');
  return block;
}

// One pax record, its length counting itself.
inline std::string record(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

// A regular member holding `data`.
inline std::string member(const std::string& name, const std::string& data, unsigned mode = 0644) {
  return header(name, data.size(), '0', "", mode) + padded(data);
}

}  // namespace tar
}  // namespace qvp_test
