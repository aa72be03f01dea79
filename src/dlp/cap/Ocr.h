#pragma once

namespace cf {

class ScanContext;
class ScannerConfig;

// Hands an image that OCR can read to the recognition service instead of the text
// extraction. Results: 0 not handled (the scan goes on with the content), 1 the
// recognised text blocks, 2 the file's scan ends without a block, 3 a blocking scan
// waited for the text in vain.
//
// No recognition service runs yet, so no file is handled: the answer is always 0.
int handleOCR(ScanContext& context, const ScannerConfig& configuration);

}  // namespace cf
