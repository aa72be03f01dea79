#pragma once

// The ordinary files of a user's tree that typing and data-at-rest jobs are
// timed on: prose, C source, CSV, JSON, HTML and mail, 1 to 64 KiB, some prose
// with a card number.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/EnglishText.h"

namespace qvp_bench {

constexpr int ORDINARY_FILES = 10000;

// The size of ordinary file `i`: 1 KiB to 64 KiB.
inline std::size_t ordinaryFileSize(int i) { return std::size_t{1024} << (i % 7); }

// The name of ordinary file `i` in its folder.
inline std::string ordinaryFileName(int i) { return "file" + std::to_string(i) + (i % 6 == 1 ? ".c" : ".txt"); }

// The text of ordinary file `i`, about `size` bytes, of one of six kinds.
inline std::string ordinaryFile(int i, std::size_t size) {
  const std::string prose = englishText(size, 100 + static_cast<std::uint64_t>(i));
  std::string text;
  switch (i % 6) {
    case 0:
      return prose + (i % 12 == 0 ? " card 4111 1111 1111 1111\n" : "\n");
    case 1:
      for (int line = 0; text.size() < size; ++line) {
        text += "static int step_" + std::to_string(line) + "(int value) { return value * " + std::to_string(line) +
                "; }\n";
      }
      return text;
    case 2:
      for (int row = 0; text.size() < size; ++row) {
        text += std::to_string(row) + "," + std::to_string(row * 7) + ",customer " + std::to_string(row) + "\n";
      }
      return text;
    case 3:
      text = "[";
      for (int row = 0; text.size() < size; ++row) text += "{\"id\": " + std::to_string(row) + "},";
      return text + "{}]\n";
    case 4:
      return "<html><body><p>" + prose + "</p></body></html>\n";
    default:
      return "From: a@example.com\nTo: b@example.com\nSubject: minutes\n\n" + prose;
  }
}

}  // namespace qvp_bench
