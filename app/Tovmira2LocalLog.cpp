#include "app/Tovmira2LocalLog.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/QvpDevice.h"
#include "app/Tovmira2Requests.h"
#include "fsevent/FsEvent.h"
#include "src/base/events/Event.h"
#include "src/base/events/EventParameters.h"
#include "src/base/events/EventsLog.h"
#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/SafeOpen.h"
#include "src/util/SecureWipe.h"

namespace qvp {

const char* const TOVMIRA2_LOG_BUILT_IN_KEY_AND_IV = "QvpTovmira2LogK1QvpTovmira2LogIv";

namespace {

const char LOG_FOLDER[] = ".Encrypted Data";
const char LOG_FILE[] = "data";
const char SIGNATURE_FILE[] = "data.sig";
const size_t KEY_LENGTH = 16;
const size_t BLOCK_LENGTH = 16;
// A day of the application's offline work fills a few hundred kilobytes; a
// larger log is read only this far (whole blocks), so that a huge one can
// neither exhaust memory nor hold the device's handling.
const size_t LOG_LIMIT = 16 * 1024 * 1024 - (16 * 1024 * 1024) % BLOCK_LENGTH;

// The key and IV, wiped from memory when the handling ends.
struct LogKey {
  std::string key;
  std::string iv;
  ~LogKey() {
    wipeString(key);
    wipeString(iv);
  }
};

// A key setting, or `builtIn` when it is absent. False, with an ERROR line, when
// the setting cannot be read or is not 16 printable characters.
bool readKeySetting(const OptionsStore& options, const char* name, const std::string& builtIn, std::string& value) {
  if (!options.getSecretOption(name, value, nullptr)) {
    std::string stored;
    const bool present = options.getOptionString(name, stored, "");
    wipeString(stored);
    if (present) {
      QLOG_ERROR("Unreadable Tovmira2 log key setting: %s", name);
      return false;
    }
    value = builtIn;
  }
  bool printable = value.size() == KEY_LENGTH;
  for (size_t i = 0; printable && i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    printable = c >= 0x20 && c < 0x7f;
  }
  if (!printable) {
    QLOG_ERROR("Invalid Tovmira2 log key setting: %s must be 16 printable characters", name);
    return false;
  }
  return true;
}

bool readLogKey(const OptionsStore& options, LogKey& key) {
  const std::string builtIn(TOVMIRA2_LOG_BUILT_IN_KEY_AND_IV);
  return readKeySetting(options, TOVMIRA2_LOG_KEY_OPTION, builtIn.substr(0, KEY_LENGTH), key.key) &&
         readKeySetting(options, TOVMIRA2_LOG_IV_OPTION, builtIn.substr(KEY_LENGTH), key.iv);
}

// Deletes the log and its companion when the handling ends, unless told to keep
// them. Both are removed through the folder that was checked, so a folder
// replaced meanwhile is not followed.
class LogRemoval {
 public:
  LogRemoval(int folder, const std::string& path) : folder_(folder), path_(path) {}
  ~LogRemoval() {
    if (keep_) {
      QLOG_WARN("Tovmira2 local file operations events file kept for the next time: %s", path_.c_str());
      return;
    }
    for (const char* name : {LOG_FILE, SIGNATURE_FILE}) {
      if (unlinkat(folder_, name, 0) != 0 && errno != ENOENT) {
        QLOG_ERROR("failed to remove Tovmira2 file %s/%s: %s", path_.c_str(), name, strerror(errno));
      }
    }
  }
  void keep() { keep_ = true; }

 private:
  int folder_;
  std::string path_;
  bool keep_ = false;
};

bool readAll(int fd, std::string& content, size_t size) {
  content.resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, &content[done], size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Decrypts the ciphertext, padding check off, so that the last block is kept
// whether the application padded it (PKCS#7, removed here) or filled it with
// zero bytes (the text ends at the first one). A ciphertext that is only the
// log's beginning (not `whole`) has no padding; its text ends with its last
// complete line. A wrong key gives bytes that are not text: a control character
// other than a line end or a tab makes the decryption fail too.
bool decryptLog(const std::string& cipherText, const LogKey& key, bool whole, std::string& text) {
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  text.assign(cipherText.size() + BLOCK_LENGTH, '\0');
  int length = 0;
  if (!context || cipherText.size() > static_cast<size_t>(INT_MAX - BLOCK_LENGTH) ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.key.data()),
                         reinterpret_cast<const unsigned char*>(key.iv.data())) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(&text[0]), &length,
                        reinterpret_cast<const unsigned char*>(cipherText.data()),
                        static_cast<int>(cipherText.size())) != 1) {
    text.clear();
    return false;
  }
  text.resize(static_cast<size_t>(length));
  const size_t padding = !whole || text.empty() ? 0 : static_cast<unsigned char>(text.back());
  if (padding >= 1 && padding <= BLOCK_LENGTH && padding <= text.size() &&
      text.find_first_not_of(text.back(), text.size() - padding) == std::string::npos) {
    text.resize(text.size() - padding);
  }
  if (!whole) {
    const size_t lineEnd = text.rfind('\n');
    text.resize(lineEnd == std::string::npos ? 0 : lineEnd + 1);
  }
  const size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
    if (byte == 0x7f) return false;
  }
  return true;
}

}  // namespace

bool handleTovmira2LocalLog(QvpDevice* device, EventsLog& log) {
  if (device == nullptr) return false;
  const std::vector<std::string>& mountPoints = device->getMountPoint(false);
  if (mountPoints.empty()) return false;
  const std::string& mountPoint = mountPoints.front();
  const std::string folderPath = mountPoint + "/" + LOG_FOLDER;
  const std::string path = folderPath + "/" + LOG_FILE;

  // The device is the user's: the log is opened level by level below the mount
  // point, so that a link (as the folder or the log) could not make the agent
  // read another file, and a FIFO could not hold it. Anything but a regular
  // file there is refused (WARN) and neither read nor removed.
  struct stat status;
  const FileDescriptor file(
      file_util::openRegularFileBelow(mountPoint, std::string(LOG_FOLDER) + "/" + LOG_FILE, &status));
  if (!file.valid()) {
    if (errno == ENOENT) QLOG_DEBUG("Tovmira2 log file not found");
    return false;
  }
  // The log is removed through its folder, which must still hold the log that
  // was opened: a folder replaced meanwhile is not followed.
  const FileDescriptor folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat entry;
  if (!folder.valid() || fstatat(folder.get(), LOG_FILE, &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
      entry.st_dev != status.st_dev || entry.st_ino != status.st_ino) {
    QLOG_ERROR("Tovmira2 log folder changed while the log was opened: %s", folderPath.c_str());
    return false;
  }
  // A key setting that is wrong would make every log undecryptable: the log
  // waits until the setting is corrected.
  LogKey key;
  if (!readLogKey(log.options(), key)) return false;

  LogRemoval removal(folder.get(), path);
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  if (size == 0) return false;
  size_t length = static_cast<size_t>(size);
  if (size > LOG_LIMIT) {
    length = LOG_LIMIT;
    QLOG_WARN("Tovmira2 local file operations events file %s holds %llu bytes: only the events in its first %zu "
              "bytes are read",
              path.c_str(), static_cast<unsigned long long>(size), length);
  } else if (size % BLOCK_LENGTH != 0) {
    QLOG_ERROR("tampered Tovmira2 local file operations events file: %s", path.c_str());
    return false;
  }
  std::string cipherText;
  if (!readAll(file.get(), cipherText, length)) {
    QLOG_ERROR("failed to read Tovmira2 local file operations events file: %s", path.c_str());
    return false;
  }
  std::string text;
  if (!decryptLog(cipherText, key, length == size, text)) {
    QLOG_ERROR("EVP_DecryptUpdate failed to decrypt file.");
    return false;
  }

  std::istringstream lines(text);
  std::vector<Tovmira2Record> records;
  Tovmira2Record record;
  while (parseTovmira2Command(lines, record)) records.push_back(record);
  // The log's entries are stored as one unit: a log kept because one of them
  // failed is read again whole, and none of it may then be stored twice.
  std::vector<FsEvent> fileEvents(records.size());
  std::vector<EventParameters> parameters(records.size());
  std::vector<Event> events;
  events.reserve(records.size());
  for (size_t index = 0; index < records.size(); ++index) {
    records[index].toEvent(true, fileEvents[index], parameters[index]);
    events.emplace_back(&fileEvents[index], parameters[index].isObject() ? &parameters[index] : nullptr);
  }
  if (!log.addEvents(events)) removal.keep();
  return true;
}

}  // namespace qvp
