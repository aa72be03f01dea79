#pragma once
// Text of an RTF document.

#include <cstdio>
#include <functional>
#include <memory>

#include "src/dlp/cap/extract/catdoc/OleDocState.h"

// Reads the whole file from its start and outputs its visible text in paragraphs
// through the state's text output, in the state's code page until the document
// names its own. 0 on success, 1 without a file or state or when out of memory.
int parse_rtf(FILE* file, _OleDocState* state);

// The same reading a piece at a time: each readSome reads on until `enough()`
// holds (asked between two characters of the file) or the file ends, so a caller
// takes the text as it is made instead of the whole document's text at once.
class RtfTextReader {
 public:
  // Reads `file` from its start; the text goes to the state's text output.
  RtfTextReader(FILE* file, _OleDocState* state);
  ~RtfTextReader();
  RtfTextReader(const RtfTextReader&) = delete;
  RtfTextReader& operator=(const RtfTextReader&) = delete;

  // 0 when the file has been read to its end (its text all output), 2 when
  // `enough()` stopped the reading, 1 without a file or state or when out of memory.
  int readSome(const std::function<bool()>& enough);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  bool finished_ = false;
};
