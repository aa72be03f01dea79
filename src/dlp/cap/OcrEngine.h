#pragma once

#include <cstddef>
#include <string>

namespace tesseract {
class TessBaseAPI;
}

// The OCR engine over Tesseract: which content types it reads, the one engine
// the discovery cache owns, and the text of an image file. An engine serves
// one thread at a time.
namespace ocr_core {

// True exactly for the image types OCR reads ("image/png", "image/jpeg", ...),
// compared whole and case-sensitively.
bool isOCRSupported(const std::string& mimeType) noexcept;

// An engine over the English and OCR-A data in the resources' "tessdata"
// folder, ready to read pages; null (logged) when it cannot be initialised.
tesseract::TessBaseAPI* makeOcrEngine();

// Destroys the engine and sets the pointer to null; a null engine is ignored.
void detroyOcrEngine(tesseract::TessBaseAPI** engine);

// The recognised UTF-8 text of the image file at `path`, or empty text (logged)
// when there is no engine, the file is no readable image or it is skipped.
// `length` is not consulted (callers pass -1). The file is opened as outside
// input: a regular file, no final link, no blocking, read whole only up to
// MAX_IMAGE_FILE_SIZE; an image announcing more than MAX_IMAGE_PIXELS pixels
// is not decoded.
std::string getImageText(tesseract::TessBaseAPI* engine, const char* path, int length);

// Image files larger than this are not read.
constexpr size_t MAX_IMAGE_FILE_SIZE = size_t(256) << 20;
// Images announcing more pixels than this are not decoded.
constexpr double MAX_IMAGE_PIXELS = 100000000.0;

namespace detail {

// makeOcrEngine over the language data in `dataFolder` (the folder holding
// "eng.traineddata"), whose path is cut to 1023 bytes.
tesseract::TessBaseAPI* makeOcrEngine(const std::string& dataFolder);

}  // namespace detail
}  // namespace ocr_core

extern "C" {
// A new engine, not yet initialised.
tesseract::TessBaseAPI* TesseractCreateBaseApi();
// Deletes the engine and sets the pointer to null; nothing for a null engine.
void TesseractDestroyBaseApi(tesseract::TessBaseAPI** engine);
// Releases a text the engine returned.
void TesseractDeleteArray(char* text);
}
