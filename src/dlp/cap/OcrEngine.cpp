#include "src/dlp/cap/OcrEngine.h"

#include <allheaders.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "src/dlp/cap/OcrImagePreparation.h"
#include "src/util/Logger.h"
#include "src/util/ProgramLocation.h"
#include "src/util/SafeOpen.h"

namespace ocr_core {

namespace {

const char* const OCR_MIME_TYPES[] = {"image/jp2", "image/gif", "image/jpeg", "image/png", "image/x-ms-bmp",
                                      "image/tiff",
                                      // libmagic's name for BMP, the same images as "image/x-ms-bmp".
                                      "image/bmp"};

const char OCR_LANGUAGES[] = "eng+ocra";
const char DATA_FOLDER[] = "tessdata";
const size_t DATA_PATH_SIZE = 1024;

// Reads the image file at `path` whole, as outside input; false with the
// errno that explains why not.
bool readImageFile(const char* path, std::string& content, int& error) {
  struct stat status;
  const int descriptor = qvp::file_util::openRegularFileQuietly(path, &status, nullptr);
  if (descriptor < 0) {
    error = errno;
    return false;
  }
  // A file over the cap is refused by its size before a byte is read; one that
  // grows past it while being read is refused by the read.
  const bool read = static_cast<unsigned long long>(status.st_size) <= MAX_IMAGE_FILE_SIZE &&
                    qvp::file_util::readOpenFileWhole(descriptor, MAX_IMAGE_FILE_SIZE, content);
  error = read ? 0 : (static_cast<unsigned long long>(status.st_size) > MAX_IMAGE_FILE_SIZE ? EFBIG : errno);
  ::close(descriptor);
  return read;
}

// Decodes the image in `content`, refusing headers that announce more pixels
// than the cap before any pixel is decoded; null with an errno otherwise.
Pix* decodeImage(const std::string& content, int& error) {
  const l_uint8* data = reinterpret_cast<const l_uint8*>(content.data());
  l_int32 format = 0;
  l_int32 width = 0;
  l_int32 height = 0;
  if (pixReadHeaderMem(data, content.size(), &format, &width, &height, nullptr, nullptr, nullptr) != 0 ||
      width <= 0 || height <= 0) {
    error = EINVAL;
    return nullptr;
  }
  if (static_cast<double>(width) * height > MAX_IMAGE_PIXELS) {
    error = EFBIG;
    return nullptr;
  }
  errno = 0;
  Pix* pix = pixReadMem(data, content.size());
  error = pix == nullptr && errno == 0 ? EINVAL : errno;
  return pix;
}

}  // namespace

bool isOCRSupported(const std::string& mimeType) noexcept {
  for (const char* supported : OCR_MIME_TYPES) {
    if (mimeType == supported) return true;
  }
  return false;
}

tesseract::TessBaseAPI* makeOcrEngine() { return detail::makeOcrEngine(qvp::getResourcesPath(true) + DATA_FOLDER); }

void detroyOcrEngine(tesseract::TessBaseAPI** engine) {
  if (engine == nullptr || *engine == nullptr) return;
  TesseractDestroyBaseApi(engine);
}

std::string getImageText(tesseract::TessBaseAPI* engine, const char* path, int /*length*/) {
  if (engine == nullptr || path == nullptr) return std::string();
  std::string content;
  int error = 0;
  Pix* loaded = readImageFile(path, content, error) ? decodeImage(content, error) : nullptr;
  content = std::string();
  if (loaded == nullptr) {
    QLOG_ERROR("OCR: failed to load image: '%s', errno: %d", path, error);
    return std::string();
  }

  ExtractTextResult prepared = pixExtractText(loaded);
  Pix* page = loaded;
  if (!prepared.readUnprepared) {
    pixDestroy(&loaded);
    page = prepared.image;
  }
  std::string text;
  if (page == nullptr) {
    QLOG_INFO("skipping OCR on image: '%s'", path);
  } else {
    engine->SetImage(page);
    char* recognised = engine->GetUTF8Text();
    if (recognised != nullptr) {
      text = recognised;
      TesseractDeleteArray(recognised);
    } else {
      QLOG_ERROR("OCR: could not process image: '%s'", path);
    }
  }
  // One image's shapes must not bias how the next is read.
  engine->ClearAdaptiveClassifier();
  pixDestroy(&page);
  return text;
}

namespace detail {

tesseract::TessBaseAPI* makeOcrEngine(const std::string& dataFolder) {
  char dataPath[DATA_PATH_SIZE];
  const size_t length = std::min(dataFolder.size(), DATA_PATH_SIZE - 1);
  std::memcpy(dataPath, dataFolder.data(), length);
  dataPath[length] = '\0';
  QLOG_DEBUG("OCR path for tessdata is: %s", dataPath);
  tesseract::TessBaseAPI* engine = TesseractCreateBaseApi();
  if (engine->Init(dataPath, OCR_LANGUAGES, tesseract::OEM_DEFAULT, nullptr, 0, nullptr, nullptr, false) != 0) {
    QLOG_ERROR("Could not initialize OCR: lang=%s, dir=%s)", OCR_LANGUAGES, dataPath);
    TesseractDestroyBaseApi(&engine);
    return nullptr;
  }
  engine->SetPageSegMode(tesseract::PSM_AUTO);
  return engine;
}

}  // namespace detail
}  // namespace ocr_core

extern "C" tesseract::TessBaseAPI* TesseractCreateBaseApi() { return new tesseract::TessBaseAPI(); }

extern "C" void TesseractDestroyBaseApi(tesseract::TessBaseAPI** engine) {
  if (engine == nullptr || *engine == nullptr) return;
  delete *engine;
  *engine = nullptr;
}

extern "C" void TesseractDeleteArray(char* text) { delete[] text; }
