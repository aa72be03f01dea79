#pragma once
// Text of a Word binary document's "WordDocument" stream.

#include <cstddef>

#include "src/dlp/cap/catdoc/OleDocState.h"

// Results of parse_word_header besides 0.
constexpr int WORD_ENCRYPTED = 69;
constexpr int WORD_TEXT_MISSING = 70;

// `header` holds the first `bytesRead` bytes of the stream (at least 128).
int parse_word_header(const unsigned char* header, void* stream, long offset, long bytesRead, _OleDocState* state);
