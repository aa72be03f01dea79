// The pages of an image file as OCR takes them: the input is the file (any
// format Leptonica reads; multi-page TIFFs, GIF frames, animated PNGs and JPEG
// scans are the point), walked from its bytes before any decode (the TIFF
// directory chain, the GIF blocks, the PNG chunks, the JPEG markers) and read
// through ocr_core's page loop with small limits, so that a page that cannot
// be decoded, a header that cannot be read, a directory link that leads nowhere
// and the pixel and directory budgets are met, while each run stays short.
//
// The read must end within its limits, and must tell "no answer" (nothing
// read) apart from a read: without an answer there is no text, and a read that
// left pages out says so. It is given a stop check, as the discovery service
// gives one, so that each page is decoded and prepared on the thread a stop
// could leave behind; the stop never comes, and no work is ever left behind.

#include <allheaders.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/ocr/AbandonableImageWork.h"
#include "src/dlp/cap/ocr/OcrEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tesseract::TessBaseAPI* engine = [] {
    qvp_fuzz::usePrivateRoot();
    setMsgSeverity(L_SEVERITY_NONE);
    return ocr_core::detail::makeOcrEngine(QVP_OCR_DATA_FOLDER);
  }();
  static const std::string path = qvp_fuzz::rootedPath("/tmp/image");
  FUZZ_REQUIRE(engine != nullptr);
  FUZZ_REQUIRE(qvp_fuzz::writeFileAt(path, std::string(reinterpret_cast<const char*>(data), size)));

  ocr_core::detail::ImageLimits limits;
  limits.pages = 6;
  limits.pixels = 200000;
  limits.unpreparedPixels = 40000;
  limits.pageRecognitionTime = std::chrono::milliseconds(200);
  limits.directoryBytes = 1 << 20;
  const ocr_core::ImageText read =
      ocr_core::detail::readImageText(engine, path.c_str(), limits, [] { return false; });
  FUZZ_REQUIRE(read.read || read.text.empty());
  FUZZ_REQUIRE(read.read || !read.incomplete);
  FUZZ_REQUIRE(!read.stopped);
  FUZZ_REQUIRE(ocr_core::detail::abandonedWorkRunning() == 0);
  return 0;
}
