#include "src/dlp/cap/catdoc/PowerPointText.h"

void do_ppt(void*, _OleDocState*) {}
