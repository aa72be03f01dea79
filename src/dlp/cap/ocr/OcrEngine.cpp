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
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "src/dlp/cap/ocr/AbandonableImageWork.h"
#include "src/dlp/cap/ocr/ImagePages.h"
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

// Writes a zero link over the directory chain where `pages` cut it.
void cutDirectoryChain(std::string& content, const detail::ImagePages& pages) {
  if (pages.chainCut == 0 || pages.chainCut + pages.chainCutBytes > content.size()) return;
  std::fill_n(content.begin() + static_cast<std::ptrdiff_t>(pages.chainCut), pages.chainCutBytes, '\0');
}

bool isStopRequested(const StopCheck& stopRequested) { return stopRequested && stopRequested(); }

// An image the library made, freed by the last holder of its slot: work left
// behind at a stop frees what it made when it ends.
struct PixSlot {
  Pix* image = nullptr;
  PixSlot() = default;
  explicit PixSlot(Pix* held) : image(held) {}
  PixSlot(const PixSlot&) = delete;
  PixSlot& operator=(const PixSlot&) = delete;
  ~PixSlot() { pixDestroy(&image); }
  Pix* release() {
    Pix* released = image;
    image = nullptr;
    return released;
  }
};

// A decoded page, and the errno its decoder left.
struct DecodedPage : PixSlot {
  int error = 0;
};

// The page for the engine, and how it was made.
struct PageForEngine : PixSlot {
  // A page to be read as it is could not be brought within its pixels.
  bool failed = false;
  // The preparation could not prepare the page: it is read as it is.
  bool unprepared = false;
  // The scale the preparation worked the page at.
  float workingScale = 1.0f;
};

// The page the engine is given for `loaded` (owned from now on), or null when
// the preparation judged it no text or the work was abandoned, or (`failed`) a
// page to be read as it is could not be brought within its pixels. A page the
// preparation could not prepare is read as it is (`unprepared`): it was never
// judged.
void makePageForEngine(Pix* loaded, double unpreparedPixels, const detail::AbandonCheck& abandoned,
                       PageForEngine& out) {
  ExtractTextResult prepared;
  {
    const detail::PreparationStop stop(abandoned);
    prepared = pixExtractText(loaded);
  }
  if (abandoned()) {
    pixDestroy(&prepared.image);
    pixDestroy(&loaded);
    return;
  }
  // Too dense for the preparation (a letter at 200 dpi): the engine's own
  // layout analysis reads such pages as they are.
  if (prepared.readUnprepared || prepared.tooManyComponents || prepared.failed) {
    pixDestroy(&prepared.image);
    out.unprepared = prepared.failed;
    out.image = detail::unpreparedPage(loaded, unpreparedPixels);
    out.failed = out.image == nullptr;
    return;
  }
  out.workingScale = prepared.scale;
  const int resolution = detail::preparedPageResolution(pixGetXRes(loaded));
  pixDestroy(&loaded);
  if (prepared.image != nullptr) pixSetResolution(prepared.image, resolution, resolution);
  out.image = prepared.image;
}

// What a read abandoned at a stop gives: no answer.
ImageText stoppedRead(const char* path) {
  QLOG_INFO("OCR of '%s' stopped", path);
  ImageText stopped;
  stopped.stopped = true;
  return stopped;
}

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

ImageText readImageContent(tesseract::TessBaseAPI* engine, std::string content, const char* name,
                           const StopCheck& stopRequested) {
  return detail::readImageContent(engine, std::move(content), name, detail::ImageLimits(), stopRequested);
}

namespace detail {

ImageText readImageText(tesseract::TessBaseAPI* engine, const char* path, const ImageLimits& limits,
                        const StopCheck& stopRequested) {
  if (engine == nullptr || path == nullptr) return ImageText();
  std::string content;
  int error = 0;
  if (!readImageFile(path, content, error)) {
    QLOG_ERROR("OCR: failed to load image: '%s', errno: %d", path, error);
    return ImageText();
  }
  return readImageContent(engine, std::move(content), path, limits, stopRequested);
}

ImageText readImageContent(tesseract::TessBaseAPI* engine, std::string content, const char* path,
                           const ImageLimits& limits, const StopCheck& stopRequested) {
  ImageText result;
  if (engine == nullptr || path == nullptr) return result;
  if (content.size() > MAX_IMAGE_FILE_SIZE) {
    QLOG_ERROR("OCR: failed to load image: '%s', errno: %d", path, EFBIG);
    return result;
  }
  ImagePages pages;
  bool stopped = false;
  const PageLimits pageLimits{limits.pages, limits.pixels, limits.directoryBytes};
  if (!readImagePages(content, pageLimits, stopRequested, pages, stopped)) {
    if (stopped) return stoppedRead(path);
    QLOG_ERROR("OCR: failed to load image: '%s', errno: %d", path, EINVAL);
    return result;
  }
  if (!pages.refusal.empty()) {
    QLOG_ERROR("OCR: failed to load image: '%s', errno: %d, not decoded: %s", path, pages.refusalError,
               pages.refusal.c_str());
    return result;
  }
  cutDirectoryChain(content, pages);
  keepEngineOnItsThread();
  // What the decodes read, held by each of them: one left behind at a stop
  // reads on after this read returned.
  struct DecodeInput {
    std::string content;
    ImagePages pages;
  };
  const auto decodeInput = std::make_shared<const DecodeInput>(DecodeInput{std::move(content), pages});

  int error = 0;
  int pagesDecoded = 0;
  bool anyPageRead = false;
  const bool severalPages = pages.count > 1;
  for (size_t index = 0; index < pages.pages.size(); ++index) {
    const ImagePages::Page& page = pages.pages[index];
    const int pageNumber = static_cast<int>(index) + 1;
    if (isStopRequested(stopRequested)) return stoppedRead(path);
    errno = 0;
    Pix* loaded = nullptr;
    if (page.width > 0 && page.height > 0) {
      // Decoded where a stop can leave the decoder behind.
      const auto decoded = std::make_shared<DecodedPage>();
      const bool ended = runUnlessStopped(
          [decoded, decodeInput, index, pageNumber, beforeDecode = limits.beforeDecode](const AbandonCheck&) {
            if (beforeDecode) beforeDecode(pageNumber);
            errno = 0;
            decoded->image =
                decodeListedPage(decodeInput->content, decodeInput->pages, decodeInput->pages.pages[index]);
            decoded->error = errno;
          },
          stopRequested);
      if (!ended) return stoppedRead(path);
      loaded = decoded->release();
      errno = decoded->error;
    }
    if (loaded == nullptr) {
      if (error == 0) error = errno == 0 ? EINVAL : errno;
      if (severalPages) {
        QLOG_WARN("OCR: page %d of '%s' could not be decoded: skipped", pageNumber, path);
        result.incomplete = true;
      }
      continue;
    }
    // The budget was read from the file's bytes before the decoder ran: a page
    // the decoder made larger than that is neither prepared nor read.
    if (!decodedWithinBudget(page, pixGetWidth(loaded), pixGetHeight(loaded))) {
      QLOG_WARN("OCR: page %d of '%s' was decoded at %d x %d, larger than the %d x %d its header states: dropped",
                pageNumber, path, pixGetWidth(loaded), pixGetHeight(loaded), page.width, page.height);
      pixDestroy(&loaded);
      if (error == 0) error = EFBIG;
      result.incomplete = true;
      continue;
    }
    ++pagesDecoded;
    // Prepared, or brought within its pixels, there too: the library's
    // operations over a large page take seconds each.
    const auto made = std::make_shared<PageForEngine>();
    const auto input = std::make_shared<PixSlot>(loaded);
    const bool prepared = runUnlessStopped(
        [made, input, unpreparedPixels = limits.unpreparedPixels](const AbandonCheck& abandoned) {
          makePageForEngine(input->release(), unpreparedPixels, abandoned, *made);
        },
        stopRequested);
    if (!prepared || isStopRequested(stopRequested)) return stoppedRead(path);
    const bool failed = made->failed;
    const bool unprepared = made->unprepared;
    if (!failed && !unprepared && made->workingScale < SMALL_TEXT_SCALE) {
      QLOG_WARN("OCR: page %d of '%s' was worked at %.3f of its size: text of a screen's size may be lost", pageNumber,
                path, made->workingScale);
      result.incomplete = true;
    }
    Pix* forEngine = made->release();
    if (failed) {
      QLOG_ERROR("OCR: could not process image: '%s'", path);
      result.incomplete = true;
      continue;
    }
    if (unprepared) {
      // Read all the same, but text the preparation would have brought out
      // (too small, too large, light on dark) may be missed.
      QLOG_WARN("OCR: page %d of '%s' could not be prepared: read as it is", pageNumber, path);
      result.incomplete = true;
    }
    if (forEngine == nullptr) {
      QLOG_INFO("skipping OCR on image: '%s'", path);
      // Judged to hold no text: read, and nothing there.
      anyPageRead = true;
      continue;
    }
    if (isStopRequested(stopRequested)) {
      pixDestroy(&forEngine);
      return stoppedRead(path);
    }
    if (limits.beforeRecognition) limits.beforeRecognition(pageNumber);
    const Recognition recognition =
        recognisePage(engine, forEngine, limits.pageRecognitionTime, stopRequested, result.text);
    // One image's shapes must not bias how the next is read.
    engine->ClearAdaptiveClassifier();
    pixDestroy(&forEngine);
    switch (recognition) {
      case Recognition::STOPPED:
        return stoppedRead(path);
      case Recognition::FAILED:
        QLOG_ERROR("OCR: could not process image: '%s'", path);
        result.incomplete = true;
        break;
      case Recognition::PAST_DEADLINE:
        QLOG_WARN("OCR of page %d of '%s' took longer than its %lld ms: the rest of the page is left unread",
                  pageNumber, path, static_cast<long long>(limits.pageRecognitionTime.count()));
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
  if (pages.unlisted) {
    const int listed = static_cast<int>(pages.pages.size());
    if (!L_FORMAT_IS_TIFF(pages.format)) {
      QLOG_WARN("OCR of '%s' read %d of its %d frames: the rest lie past the page or pixel limit", path, listed,
                pages.count);
    } else if (pages.count > listed) {
      QLOG_WARN("OCR of '%s' read %d of its %d pages: the rest lie past the page, pixel or directory limit", path,
                listed, pages.count);
    } else {
      QLOG_WARN("OCR of '%s' read %d pages: a page directory links to none that can be read, the pages after it "
                "are left unread",
                path, listed);
    }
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
