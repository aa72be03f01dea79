#include "src/dlp/cap/catdoc/ParagraphOutput.h"

void output_paragraph(const uint16_t*, _OleDocState*) {}
