#include "src/dlp/cap/catdoc/WordText.h"

int parse_word_header(const unsigned char*, void*, long, long, _OleDocState*) { return WORD_TEXT_MISSING; }
