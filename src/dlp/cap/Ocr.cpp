#include "src/dlp/cap/Ocr.h"

namespace cf {

int handleOCR(ScanContext&, const ScannerConfig&) { return 0; }

}  // namespace cf
