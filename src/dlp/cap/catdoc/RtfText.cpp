#include "src/dlp/cap/catdoc/RtfText.h"

int parse_rtf(FILE*, _OleDocState*) { return 1; }
