#include "src/dlp/cap/ocr/OcrEngine.h"

#include <allheaders.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "src/dlp/cap/ocr/OcrImagePreparation.h"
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
const char* const OCR_LANGUAGE_LIST[] = {"eng", "ocra"};
const char DATA_FOLDER[] = "tessdata";
const size_t DATA_PATH_SIZE = 1024;

// The data folders whose absent languages were logged: once each.
std::mutex g_absentLoggedLock;
std::set<std::string> g_absentLogged;

// Tesseract's OpenMP regions ask for several threads each; on a busy machine
// they only multiply the processor time of a page. Parallel regions that are
// never active run on the calling thread alone. The runtime is the one the
// engine's library brought, found at run time so that this build needs none.
void keepEngineOnItsThread() {
  using SetLevels = void (*)(int);
  static const SetLevels setMaxActiveLevels =
      reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (setMaxActiveLevels != nullptr) setMaxActiveLevels(0);
}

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

// The pages of an image and their sizes, from its headers alone.
struct PageHeaders {
  l_int32 format = IFF_UNKNOWN;
  // Pages the image holds.
  int count = 0;
  // The sizes of the first pages, up to the page limit; 0 x 0 for a page whose
  // header cannot be read.
  std::vector<std::pair<l_int32, l_int32>> sizes;
};

bool readPageHeaders(const std::string& content, int maxPages, PageHeaders& headers) {
  const l_uint8* data = reinterpret_cast<const l_uint8*>(content.data());
  l_int32 width = 0;
  l_int32 height = 0;
  if (pixReadHeaderMem(data, content.size(), &headers.format, &width, &height, nullptr, nullptr, nullptr) != 0 ||
      width <= 0 || height <= 0) {
    return false;
  }
  headers.count = 1;
  if (L_FORMAT_IS_TIFF(headers.format)) {
    FILE* stream = fopenReadFromMemory(data, content.size());
    l_int32 count = 0;
    if (stream != nullptr && tiffGetCount(stream, &count) == 0 && count > 1) headers.count = count;
    if (stream != nullptr) fclose(stream);
  }
  headers.sizes.push_back({width, height});
  for (int page = 1; page < std::min(headers.count, maxPages); ++page) {
    if (readHeaderMemTiff(data, content.size(), page, &width, &height, nullptr, nullptr, nullptr, nullptr, nullptr) !=
            0 ||
        width <= 0 || height <= 0) {
      // Skipped when its turn comes; the pages after it are still read.
      width = 0;
      height = 0;
    }
    headers.sizes.push_back({width, height});
  }
  return true;
}

// Decodes page `page` of the image in `content`; null when it cannot be.
Pix* decodePage(const std::string& content, const PageHeaders& headers, int page) {
  const l_uint8* data = reinterpret_cast<const l_uint8*>(content.data());
  if (headers.count > 1) return pixReadMemTiff(data, content.size(), page);
  return pixReadMem(data, content.size());
}

// The page the engine is given for `loaded` (owned from now on), or null when
// the preparation judged it no text or could not prepare it, or (`failed`) a
// page to be read as it is could not be brought within its pixels.
Pix* pageForEngine(Pix* loaded, const detail::ImageLimits& limits, bool& failed) {
  failed = false;
  ExtractTextResult prepared = pixExtractText(loaded);
  // Too dense for the preparation (a letter at 200 dpi): the engine's own
  // layout analysis reads such pages as they are.
  if (prepared.readUnprepared || prepared.tooManyComponents) {
    pixDestroy(&prepared.image);
    Pix* page = detail::unpreparedPage(loaded, limits.unpreparedPixels);
    failed = page == nullptr;
    return page;
  }
  const int resolution = detail::preparedPageResolution(pixGetXRes(loaded));
  pixDestroy(&loaded);
  if (prepared.image != nullptr) pixSetResolution(prepared.image, resolution, resolution);
  return prepared.image;
}

bool isStopRequested(const StopCheck& stopRequested) { return stopRequested && stopRequested(); }

// What the engine's progress monitor asks while it recognises a page.
struct RecognitionWatch {
  const StopCheck* stopRequested;
  bool stopped;
};

bool stopRecognition(void* watched, int /*words*/) {
  RecognitionWatch* watch = static_cast<RecognitionWatch*>(watched);
  if (!watch->stopped && isStopRequested(*watch->stopRequested)) watch->stopped = true;
  return watch->stopped;
}

// How the engine's recognition of one page ended.
enum class Recognition { DONE, PAST_DEADLINE, STOPPED, FAILED };

// Recognises `page` with the engine within `limit`, appending its text to
// `text`; the text read before the deadline is kept.
Recognition recognisePage(tesseract::TessBaseAPI* engine, Pix* page, std::chrono::milliseconds limit,
                          const StopCheck& stopRequested, std::string& text) {
  RecognitionWatch watch{&stopRequested, false};
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = &stopRecognition;
  monitor.cancel_this = &watch;
  monitor.set_deadline_msecs(static_cast<int32_t>(std::max<int64_t>(1, limit.count())));
  engine->SetImage(page);
  const int recognised = engine->Recognize(&monitor);
  if (watch.stopped) return Recognition::STOPPED;
  const bool pastDeadline = recognised != 0 && monitor.deadline_exceeded();
  // A recognition that failed otherwise has no text: asking for it would run
  // the recognition again, without a deadline.
  if (recognised != 0 && !pastDeadline) return Recognition::FAILED;
  char* recognisedText = engine->GetUTF8Text();
  if (recognisedText == nullptr) return Recognition::FAILED;
  if (!text.empty() && recognisedText[0] != '\0') text += '\n';
  text += recognisedText;
  TesseractDeleteArray(recognisedText);
  return pastDeadline ? Recognition::PAST_DEADLINE : Recognition::DONE;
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
  return readImageText(engine, path).text;
}

ImageText readImageText(tesseract::TessBaseAPI* engine, const char* path, const StopCheck& stopRequested) {
  return detail::readImageText(engine, path, detail::ImageLimits(), stopRequested);
}

namespace detail {

ImageText readImageText(tesseract::TessBaseAPI* engine, const char* path, const ImageLimits& limits,
                        const StopCheck& stopRequested) {
  ImageText result;
  if (engine == nullptr || path == nullptr) return result;
  std::string content;
  int error = 0;
  PageHeaders headers;
  bool loadable = readImageFile(path, content, error);
  if (loadable && !readPageHeaders(content, limits.pages, headers)) {
    loadable = false;
    error = EINVAL;
  }
  if (loadable && static_cast<double>(headers.sizes[0].first) * headers.sizes[0].second > limits.pixels) {
    loadable = false;
    error = EFBIG;
  }
  keepEngineOnItsThread();

  double pixelsTaken = 0;
  int pagesTaken = 0;
  int pagesDecoded = 0;
  bool anyPageRead = false;
  const int pages = loadable ? static_cast<int>(headers.sizes.size()) : 0;
  for (int page = 0; page < pages; ++page) {
    if (isStopRequested(stopRequested)) {
      QLOG_INFO("OCR of '%s' stopped", path);
      return ImageText();
    }
    const double pixels = static_cast<double>(headers.sizes[page].first) * headers.sizes[page].second;
    // A page costs its pixels whether or not it decodes: the budget bounds the
    // work, which a page that fails late has done too.
    if (pixelsTaken + pixels > limits.pixels) break;
    pixelsTaken += pixels;
    ++pagesTaken;
    errno = 0;
    Pix* loaded = pixels > 0 ? decodePage(content, headers, page) : nullptr;
    if (loaded == nullptr) {
      if (error == 0) error = errno == 0 ? EINVAL : errno;
      if (headers.count > 1) {
        QLOG_WARN("OCR: page %d of '%s' could not be decoded: skipped", page + 1, path);
        result.incomplete = true;
      }
      continue;
    }
    ++pagesDecoded;
    bool failed = false;
    Pix* forEngine = pageForEngine(loaded, limits, failed);
    if (failed) {
      QLOG_ERROR("OCR: could not process image: '%s'", path);
      result.incomplete = true;
      continue;
    }
    if (forEngine == nullptr) {
      QLOG_INFO("skipping OCR on image: '%s'", path);
      // Judged to hold no text: read, and nothing there.
      anyPageRead = true;
      continue;
    }
    if (isStopRequested(stopRequested)) {
      pixDestroy(&forEngine);
      QLOG_INFO("OCR of '%s' stopped", path);
      return ImageText();
    }
    const Recognition recognition =
        recognisePage(engine, forEngine, limits.pageRecognitionTime, stopRequested, result.text);
    // One image's shapes must not bias how the next is read.
    engine->ClearAdaptiveClassifier();
    pixDestroy(&forEngine);
    switch (recognition) {
      case Recognition::STOPPED:
        QLOG_INFO("OCR of '%s' stopped", path);
        return ImageText();
      case Recognition::FAILED:
        QLOG_ERROR("OCR: could not process image: '%s'", path);
        result.incomplete = true;
        break;
      case Recognition::PAST_DEADLINE:
        QLOG_WARN("OCR of page %d of '%s' took longer than its %lld ms: the rest of the page is left unread",
                  page + 1, path, static_cast<long long>(limits.pageRecognitionTime.count()));
        result.incomplete = true;
        anyPageRead = true;
        break;
      case Recognition::DONE:
        anyPageRead = true;
        break;
    }
  }
  if (pagesDecoded == 0) {
    QLOG_ERROR("OCR: failed to load image: '%s', errno: %d", path, error);
    return ImageText();
  }
  // The engine failed on every page it was given: no answer.
  if (!anyPageRead) return ImageText();
  if (pagesTaken < headers.count) {
    QLOG_WARN("OCR of '%s' read %d of its %d pages: the rest lie past the page or pixel limit", path, pagesTaken,
              headers.count);
    result.incomplete = true;
  }
  result.read = true;
  return result;
}

Pix* unpreparedPage(Pix* page, double maxPixels) {
  const double pixels = static_cast<double>(pixGetWidth(page)) * pixGetHeight(page);
  if (pixels <= maxPixels) return page;
  // Each side cut to a whole pixel, so the page stays within its pixels; a
  // side of one pixel leaves the other what remains.
  const double scale = std::sqrt(maxPixels / pixels);
  const l_int32 most = static_cast<l_int32>(std::max(1.0, std::floor(maxPixels)));
  l_int32 width = std::max<l_int32>(1, static_cast<l_int32>(pixGetWidth(page) * scale));
  l_int32 height = std::max<l_int32>(1, static_cast<l_int32>(pixGetHeight(page) * scale));
  if (width == 1) height = std::min(height, most);
  if (height == 1) width = std::min(width, most);
  Pix* scaled = pixScaleToSize(page, width, height);
  pixDestroy(&page);
  return scaled;
}

tesseract::TessBaseAPI* makeOcrEngine(const std::string& dataFolder) {
  char dataPath[DATA_PATH_SIZE];
  const size_t length = std::min(dataFolder.size(), DATA_PATH_SIZE - 1);
  std::memcpy(dataPath, dataFolder.data(), length);
  dataPath[length] = '\0';
  QLOG_DEBUG("OCR path for tessdata is: %s", dataPath);
  const std::string languages = presentLanguages(dataPath);
  if (languages.empty()) {
    QLOG_ERROR("Could not initialize OCR: lang=%s, dir=%s)", OCR_LANGUAGES, dataPath);
    return nullptr;
  }
  if (languages != OCR_LANGUAGES) {
    std::lock_guard<std::mutex> guard(g_absentLoggedLock);
    if (g_absentLogged.insert(dataPath).second) {
      std::string absent;
      for (const char* language : OCR_LANGUAGE_LIST) {
        if (("+" + languages + "+").find(std::string("+") + language + "+") != std::string::npos) continue;
        absent += absent.empty() ? language : std::string(", ") + language;
      }
      QLOG_INFO("OCR reads without the languages whose data is missing in %s: %s", dataPath, absent.c_str());
    }
  }
  keepEngineOnItsThread();
  tesseract::TessBaseAPI* engine = TesseractCreateBaseApi();
  if (engine->Init(dataPath, languages.c_str(), tesseract::OEM_DEFAULT, nullptr, 0, nullptr, nullptr, false) != 0) {
    QLOG_ERROR("Could not initialize OCR: lang=%s, dir=%s)", languages.c_str(), dataPath);
    TesseractDestroyBaseApi(&engine);
    return nullptr;
  }
  engine->SetPageSegMode(tesseract::PSM_AUTO);
  return engine;
}

std::string presentLanguages(const std::string& dataFolder) {
  std::string languages;
  for (const char* language : OCR_LANGUAGE_LIST) {
    struct stat status;
    const std::string data = dataFolder + "/" + language + ".traineddata";
    if (stat(data.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    if (!languages.empty()) languages += '+';
    languages += language;
  }
  return languages;
}

int preparedPageResolution(int imageResolution) {
  return imageResolution >= MIN_TRUSTED_RESOLUTION ? imageResolution : PREPARED_PAGE_RESOLUTION;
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
