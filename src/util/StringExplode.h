#pragma once

#include <string>
#include <vector>

namespace utility {

// Splits `text` at every `separator`: each separator ends a piece, empty pieces
// included, and what follows the last one is the last piece. So "" gives one
// empty piece and "1,2," ends with an empty piece. An empty separator gives the
// whole text as the one piece.
template <class CharT>
std::vector<std::basic_string<CharT>> stringExplode(const std::basic_string<CharT>& text,
                                                    const std::basic_string<CharT>& separator) {
  std::vector<std::basic_string<CharT>> pieces;
  if (separator.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  size_t start = 0;
  for (size_t found = text.find(separator); found != std::basic_string<CharT>::npos;
       found = text.find(separator, start)) {
    pieces.push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace utility
