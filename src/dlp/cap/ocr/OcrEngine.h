#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "src/dlp/cap/ocr/ImagePages.h"

struct Pix;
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
// folder, ready to read pages, with the languages whose data is there (those
// absent are logged once at INFO); null (ERROR) when none is, or it cannot be
// initialised. The engine recognises on its caller's thread alone: the
// service's own threads give the parallelism.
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

// What reading an image gave.
struct ImageText {
  // The recognised text of the pages read, one after the other.
  std::string text;
  // The image was read: false when there is no engine, the file is no readable
  // image, the engine failed on every page or the read was stopped, which is
  // no answer.
  bool read = false;
  // Some of the image was left unread: pages or frames past the page or pixel
  // limits, a page that could not be decoded, a page the engine failed on or
  // whose recognition passed its deadline.
  bool incomplete = false;
  // The read was abandoned at a stop: no answer, and nothing learned of the
  // image either (it is read again later).
  bool stopped = false;
};

// Asked during a read: true when the read is to be abandoned at once.
using StopCheck = std::function<bool()>;

// getImageText with what it tells besides the text. What the image holds is
// read from its bytes before any decoder runs (ImagePages.h): every page of a
// multi-page TIFF, found by its directory links, is read up to MAX_IMAGE_PAGES
// pages, MAX_IMAGE_PIXELS pixels and MAX_TIFF_DIRECTORY_BYTES of directories
// over all of them; pages past those, and pages behind a link that leads
// nowhere, are left unread (WARN), and a page that cannot be decoded is skipped
// (WARN) while the others are read. The frames of a GIF or animated PNG are
// pages too, each decoded on its own and read while the limits last (the rest
// are left, WARN). A JPEG of more than MAX_JPEG_SCANS scans, or an image whose
// first page or frame alone exceeds the pixels, is not decoded at all. A
// page's recognition ends at MAX_PAGE_RECOGNITION_TIME, keeping what it read so
// far; `stopRequested`, asked during the walk, between the steps of a page,
// while it is prepared and while the engine recognises, abandons the read (no
// answer) within moments.
ImageText readImageText(tesseract::TessBaseAPI* engine, const char* path, const StopCheck& stopRequested = StopCheck());
// readImageText over `content`, the bytes of an image file already read (at
// most MAX_IMAGE_FILE_SIZE); `name` names it in logs.
ImageText readImageContent(tesseract::TessBaseAPI* engine, std::string content, const char* name,
                           const StopCheck& stopRequested = StopCheck());

// Image files larger than this are not read.
constexpr size_t MAX_IMAGE_FILE_SIZE = size_t(256) << 20;
// Images announcing more pixels than this are not decoded; for a multi-page
// image, the pages read hold at most this many together: the pixels bound the
// work, so that tiny pages cost little.
constexpr double MAX_IMAGE_PIXELS = 100000000.0;
// Pages of a multi-page image read at most: far more than a fax holds.
constexpr int MAX_IMAGE_PAGES = 1000;
// A page the engine reads as it is (one the preparation judged blank or too
// dense for it) holds at most this many pixels, as a large prepared page does:
// a larger one is scaled down to it. The engine's layout analysis, which no
// deadline or stop reaches, takes time in proportion to the pixels.
constexpr double MAX_UNPREPARED_PIXELS = 16000000.0;
// How long the engine may recognise one page.
constexpr std::chrono::milliseconds MAX_PAGE_RECOGNITION_TIME(60000);
// The resolution the engine reads a prepared page at: the preparation brings
// text to about this scale, and the engine judges what is text by the size it
// makes in print. An image stating a finer one of at least
// MIN_TRUSTED_RESOLUTION keeps its own.
constexpr int PREPARED_PAGE_RESOLUTION = 300;
constexpr int MIN_TRUSTED_RESOLUTION = 200;

namespace detail {

// makeOcrEngine over the language data in `dataFolder` (the folder holding
// "eng.traineddata"), whose path is cut to 1023 bytes.
tesseract::TessBaseAPI* makeOcrEngine(const std::string& dataFolder);

// The languages of "eng+ocra" whose data ("<language>.traineddata") lies in
// `dataFolder`, joined by '+'; empty when none does.
std::string presentLanguages(const std::string& dataFolder);

// The resolution a prepared page is given to the engine with, for an image
// stating `imageResolution` (0 when none).
int preparedPageResolution(int imageResolution);

// How much of an image is read at most, and for how long.
struct ImageLimits {
  int pages = MAX_IMAGE_PAGES;
  double pixels = MAX_IMAGE_PIXELS;
  double unpreparedPixels = MAX_UNPREPARED_PIXELS;
  std::chrono::milliseconds pageRecognitionTime = MAX_PAGE_RECOGNITION_TIME;
  // Bytes of TIFF directories read for the pages (see ImagePages.h).
  uint64_t directoryBytes = MAX_TIFF_DIRECTORY_BYTES;
  // Called where a page's decoder, and the engine's recognition of the page,
  // are about to run, with the page's number: tests hold or watch a read
  // there. Empty in the product.
  std::function<void(int page)> beforeDecode;
  std::function<void(int page)> beforeRecognition;
};
// readImageText and readImageContent within `limits`.
ImageText readImageText(tesseract::TessBaseAPI* engine, const char* path, const ImageLimits& limits,
                        const StopCheck& stopRequested = StopCheck());
ImageText readImageContent(tesseract::TessBaseAPI* engine, std::string content, const char* name,
                           const ImageLimits& limits, const StopCheck& stopRequested = StopCheck());

// `page` (owned from now on) as the engine reads it unprepared: itself when it
// holds at most `maxPixels` pixels, else scaled down to that many (null when
// scaling fails).
Pix* unpreparedPage(Pix* page, double maxPixels);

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
