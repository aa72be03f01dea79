#include "src/util/OptionsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "src/util/AesCrypt.h"
#include "src/util/AppKey.h"
#include "src/util/Base64.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/SecureWipe.h"
#include "src/util/StringUtils.h"

namespace qvp {

namespace {

constexpr char SETTINGS_FOLDER[] = "/private/etc/qvp/";
constexpr char SETTINGS_FILE_NAME[] = "options.ini";
constexpr char DATABASE_FILE_NAME[] = "rights.s3db";
constexpr char DATABASE_PATH_OPTION[] = "db_path";
constexpr char CERTIFICATE_PATH_OPTION[] = "ws_certpath";
constexpr char CERTIFICATE_PASS_OPTION[] = "ws_certpass";
constexpr char USER_CODE_OPTION[] = "UserCode";
constexpr char UNLOGGED_OPTION[] = "last_connected";
// The C isspace class.
constexpr char WHITE_SPACE[] = " \t\n\v\f\r";

// Nothing but root reads the settings folder: the notifier and the clipboard
// agent ask through the socket, the proxy runs as root. The folder keeps the
// database, its journal and every secret from other local users.
constexpr mode_t SETTINGS_FOLDER_MODE = 0700;
constexpr mode_t PARENT_FOLDER_MODE = 0755;
// Settings and the certificate hold credentials: owner only.
constexpr mode_t PRIVATE_FILE_MODE = 0600;

// Certificate file names count seconds from this point, in hexadecimal.
constexpr long CERTIFICATE_TIME_BASE = 1227906216;
constexpr size_t CERTIFICATE_NAME_SIZE = 40;
// A name that is already taken is retried with a later time.
constexpr int CERTIFICATE_NAME_ATTEMPTS = 100;

constexpr size_t SECRET_KEY_LENGTH = 32;
constexpr size_t SECRET_IV_LENGTH = 16;
constexpr unsigned char BUILT_IN_SECRET_IV[SECRET_IV_LENGTH] = {
    0x3d, 0x78, 0x6c, 0x3a, 0x46, 0xc5, 0xed, 0xcc, 0xf7, 0xa5, 0x1d, 0xae, 0x1a, 0x72, 0x11, 0xe7,
};

// Keys whose values are credentials or key material whatever way they are written.
const char* const ALWAYS_MASKED_OPTIONS[] = {
    CERTIFICATE_PASS_OPTION,          "proxy_info", "ftp.credentials", "sdr_fk",
    OptionsStore::SECRET_KEY_SEED_OPTION, OptionsStore::SECRET_IV_OPTION,
    "brisanel_password", "brisanel_salt", "policy_stream_key", "policy_stream_iv", "otp_tag_key",
};
constexpr char MASKED_VALUE[] = "***";

std::string settingsFolder() { return platformPath(SETTINGS_FOLDER); }

bool isVolatileKey(const std::string& key) {
  return key.compare(0, sizeof(OptionsStore::VOLATILE_OPTION_MARKER) - 1, OptionsStore::VOLATILE_OPTION_MARKER) == 0;
}

bool pathExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// mkdir of `path` and of any missing folder above it; errno tells why it failed.
bool makeFolder(const std::string& path, mode_t mode) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    const std::string parent = folder.substr(0, slash);
    if (!pathExists(parent) && mkdir(parent.c_str(), PARENT_FOLDER_MODE) != 0 && errno != EEXIST) return false;
  }
  return mkdir(folder.c_str(), mode) == 0 || errno == EEXIST;
}

// Gives the settings folder or a file of it the owner-only `mode` when it has
// another, as folders and files kept by earlier versions may. Nothing there is
// nothing to protect.
void keepPrivate(const std::string& path, mode_t mode) {
  mode_t previous = mode;
  if (!file_util::setModeNoFollow(path, mode, &previous)) {
    const int error = errno;
    if (error != ENOENT) QLOG_ERROR("Failed to make private: %s, errno: %d, %s", path.c_str(), error, strerror(error));
    return;
  }
  if (previous != mode) {
    QLOG_INFO("Made private: %s (mode was 0%o)", path.c_str(), static_cast<unsigned>(previous));
  }
}

// True when `path` names an entry directly in `folder` (which ends in '/').
bool isDirectlyIn(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path.find('/', folder.size()) == std::string::npos;
}

bool writeAll(int fd, const std::string& data) {
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t result = write(fd, data.data() + written, data.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return false;
    written += static_cast<size_t>(result);
  }
  return true;
}

// Exactly `length` bytes from hexadecimal text, or false.
bool decodeHexExactly(const std::string& hex, size_t length, unsigned char* out) {
  std::string bytes;
  if (!str::hexDecodeExactly(hex, length, bytes)) return false;
  std::memcpy(out, bytes.data(), length);
  wipeString(bytes);
  return true;
}

// A line of "options.ini" for one setting. A line break inside a key or value would
// add settings of its own when the file is read back (a value set from a local
// request could then set anything), so line breaks are written as blanks.
std::string settingsLine(const std::string& key, const std::string& value) {
  std::string line = key + '=' + value;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  return line;
}

}  // namespace

OptionsStore::OptionsStore() { initialize(); }

OptionsStore::~OptionsStore() {
  QLOG_DEBUG("Destroying the options store.");
  commit();
}

bool OptionsStore::initialize() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  const std::string folder = settingsFolder();
  QLOG_INFO("Using settings folder base: %s", folder.c_str());
  bool result = true;
  if (!pathExists(folder) && !makeFolder(folder, SETTINGS_FOLDER_MODE)) {
    const int error = errno;
    QLOG_ERROR("Failed to create base directory: %s, errno: %d", strerror(error), error);
    result = false;
  }
  if (result) keepPrivate(folder, SETTINGS_FOLDER_MODE);
  const std::string file = folder + SETTINGS_FILE_NAME;
  if (!pathExists(file)) {
    QLOG_WARN("options.ini file not found.");
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PRIVATE_FILE_MODE);
    if (fd >= 0) close(fd);
  }
  if (result) keepPrivate(file, PRIVATE_FILE_MODE);
  settingsFilePath_ = file;
  load();
  // Only a certificate of ours: the setting could name any file.
  std::string certificate;
  getOptionString(CERTIFICATE_PATH_OPTION, certificate, "");
  if (result && isDirectlyIn(certificate, folder)) keepPrivate(certificate, PRIVATE_FILE_MODE);
  return result;
}

int OptionsStore::load() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  std::ifstream in(settingsFilePath_);
  if (!in.is_open()) {
    QLOG_ERROR("Could not open options file for reading");
    return 0;
  }
  int accepted = 0;
  std::string line;
  while (std::getline(in, line)) {
    str::trimString(line, WHITE_SPACE);
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    str::trimString(key, WHITE_SPACE);
    str::trimString(value, WHITE_SPACE);
    options_[key] = value;
    ++accepted;
  }
  QLOG_DEBUG("Loaded %d options", accepted);
  encryptClearCertificatePassPhrase();
  return accepted;
}

bool OptionsStore::commit() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  if (!dirty_) return true;
  std::string content;
  for (const auto& option : options_) {
    if (!isVolatileKey(option.first)) content += settingsLine(option.first, option.second);
  }
  const bool written = writeSettingsFile(content);
  OPENSSL_cleanse(&content[0], content.size());
  if (!written) return false;
  QLOG_DEBUG("Saved %zu options", options_.size());
  dirty_ = false;
  return true;
}

// Writes a new file beside "options.ini" and renames it over the old one, so the
// settings file is always either the old or the new one, whole.
bool OptionsStore::writeSettingsFile(const std::string& content) {
  file_util::ReplaceStep failedStep = file_util::ReplaceStep::NONE;
  if (file_util::writeFileReplacing(settingsFilePath_, content, PRIVATE_FILE_MODE, &failedStep)) return true;
  if (failedStep == file_util::ReplaceStep::CREATE) {
    QLOG_ERROR("Failed to open: %s for writing", settingsFilePath_.c_str());
  } else {
    QLOG_ERROR("Failed to write file");
  }
  return false;
}

bool OptionsStore::getOptionString(const char* key, std::string& value, const char* defaultValue) const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  const auto found = key != nullptr ? options_.find(key) : options_.end();
  if (found == options_.end()) {
    value = defaultValue != nullptr ? defaultValue : "";
    return false;
  }
  value = found->second;
  return true;
}

bool OptionsStore::setOptionString(const char* key, const char* value, bool commitNow) {
  if (key == nullptr) return false;
  const std::string name(key);
  const std::string text(value != nullptr ? value : "");
  std::lock_guard<RecursiveMutex> guard(lock_);
  const auto inserted = options_.emplace(name, text);
  const bool changed = inserted.second || inserted.first->second != text;
  inserted.first->second = text;
  if (!isVolatileKey(name)) dirty_ = true;
  if (changed && name != UNLOGGED_OPTION) {
    QLOG_DEBUG("Option: %s changed to: %s", key, isMaskedInLog(name) ? MASKED_VALUE : text.c_str());
  }
  if (commitNow) commit();
  return changed;
}

int OptionsStore::getOptionInt(const char* key, int defaultValue) const {
  std::string value;
  if (!getOptionString(key, value, "")) return defaultValue;
  return atoi(value.c_str());
}

bool OptionsStore::getOptionPositiveInt(const char* key, int& value, int defaultValue) const {
  std::string text;
  if (!getOptionString(key, text, "")) {
    value = defaultValue;
    return false;
  }
  value = atoi(text.c_str());
  if (value < 0) value = defaultValue;
  return true;
}

bool OptionsStore::setOptionInt(const char* key, int value, bool commitNow) {
  char text[16];
  snprintf(text, sizeof(text), "%d", value);
  return setOptionString(key, text, commitNow);
}

bool OptionsStore::checkOptionChanged(const char* key, const std::string& value) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  std::string stored;
  getOptionString(key, stored, "");
  if (stored == value) return false;
  setOptionString(key, value.c_str(), true);
  return true;
}

bool OptionsStore::removeOption(const char* key, bool commitNow) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  const bool removed = key != nullptr && options_.erase(key) > 0;
  if (removed) dirty_ = true;
  if (commitNow) commit();
  return removed;
}

unsigned OptionsStore::removeOptionsMatching(const char* prefix, bool commitNow) {
  const std::string start(prefix != nullptr ? prefix : "");
  std::lock_guard<RecursiveMutex> guard(lock_);
  unsigned removed = 0;
  // The keys that begin with `start` are one run in the ordered map.
  auto it = options_.lower_bound(start);
  while (it != options_.end() && it->first.compare(0, start.size(), start) == 0) {
    it = options_.erase(it);
    ++removed;
  }
  if (removed > 0) dirty_ = true;
  if (commitNow) commit();
  return removed;
}

bool OptionsStore::setVolatileOption(const char* key, const char* value) {
  const std::string name = std::string(VOLATILE_OPTION_MARKER) + (key != nullptr ? key : "");
  return setOptionString(name.c_str(), value, false);
}

bool OptionsStore::getVolatileOption(const char* key, std::string& value, const char* defaultValue) const {
  const std::string name = std::string(VOLATILE_OPTION_MARKER) + (key != nullptr ? key : "");
  return getOptionString(name.c_str(), value, defaultValue);
}

bool OptionsStore::isMaskedInLog(const std::string& key) const {
  for (const char* masked : ALWAYS_MASKED_OPTIONS) {
    if (key == masked) return true;
  }
  return secretKeys_.count(key) > 0;
}

struct OptionsStore::SecretKey : NonCopyable {
  unsigned char key[SECRET_KEY_LENGTH];
  unsigned char iv[SECRET_IV_LENGTH];
  ~SecretKey() {
    wipeBytes(key, sizeof(key));
    wipeBytes(iv, sizeof(iv));
  }
};

// The AES key for `context` and the IV, from the key material the settings name
// (the built-in material when they name none).
bool OptionsStore::deriveSecretKey(const char* context, SecretKey& secret) const {
  std::string builtIn;
  std::string seedText;
  str::hexEncode(APP_KEY_BUILT_IN_SEED, APP_KEY_SEED_LENGTH, builtIn);
  getOptionString(SECRET_KEY_SEED_OPTION, seedText, builtIn.c_str());
  unsigned char seed[APP_KEY_SEED_LENGTH];
  WipeOnExit wipeSeed(seed, sizeof(seed));
  const bool seedValid = decodeHexExactly(seedText, APP_KEY_SEED_LENGTH, seed);
  OPENSSL_cleanse(&builtIn[0], builtIn.size());
  OPENSSL_cleanse(&seedText[0], seedText.size());
  if (!seedValid) {
    QLOG_ERROR("Invalid key material in setting: %s", SECRET_KEY_SEED_OPTION);
    return false;
  }

  std::string ivText;
  str::hexEncode(BUILT_IN_SECRET_IV, SECRET_IV_LENGTH, builtIn);
  getOptionString(SECRET_IV_OPTION, ivText, builtIn.c_str());
  if (!decodeHexExactly(ivText, SECRET_IV_LENGTH, secret.iv)) {
    QLOG_ERROR("Invalid key material in setting: %s", SECRET_IV_OPTION);
    return false;
  }

  const char* contextText = context != nullptr ? context : "";
  gen_app_key(secret.key, SECRET_KEY_LENGTH, reinterpret_cast<const unsigned char*>(contextText), strlen(contextText),
              seed);
  return true;
}

bool OptionsStore::encryptSecret(const char* key, const std::string& value, const char* context,
                                 std::string& encoded) const {
  encoded.clear();
  SecretKey secret;
  if (!deriveSecretKey(context, secret)) return false;

  std::string cipherText;
  AesCrypt cipher(AesCrypt::ENCRYPT, secret.key, sizeof(secret.key), secret.iv, sizeof(secret.iv));
  if (cipher.encrypt(reinterpret_cast<const unsigned char*>(value.data()), value.size(), cipherText)) {
    base64::encode(reinterpret_cast<const unsigned char*>(cipherText.data()), cipherText.size(), encoded, false);
  }
  if (encoded.empty()) {
    QLOG_ERROR("Failed to encrypt the value of option: %s", key);
    return false;
  }
  return true;
}

bool OptionsStore::setSecretOption(const char* key, const std::string& value, const char* context, bool commitNow) {
  if (key == nullptr) return false;
  std::lock_guard<RecursiveMutex> guard(lock_);
  std::string encoded;
  if (!encryptSecret(key, value, context, encoded)) return false;
  secretKeys_.insert(key);
  return setOptionString(key, encoded.c_str(), commitNow);
}

bool OptionsStore::decryptSecret(const SecretKey& secret, const std::string& encoded, std::string& value) const {
  value.clear();
  std::string cipherText;
  base64::decode(encoded.data(), encoded.size(), cipherText, false);
  AesCrypt cipher(AesCrypt::DECRYPT, secret.key, sizeof(secret.key), secret.iv, sizeof(secret.iv));
  if (!cipherText.empty() &&
      cipher.decrypt(reinterpret_cast<const unsigned char*>(cipherText.data()), cipherText.size(), value)) {
    return true;
  }
  if (!value.empty()) OPENSSL_cleanse(&value[0], value.size());
  value.clear();
  return false;
}

bool OptionsStore::getSecretOption(const char* key, std::string& value, const char* context) const {
  value.clear();
  std::lock_guard<RecursiveMutex> guard(lock_);
  std::string encoded;
  if (!getOptionString(key, encoded, "")) return false;

  SecretKey secret;
  if (!deriveSecretKey(context, secret)) return false;
  if (!decryptSecret(secret, encoded, value)) {
    QLOG_WARN("Failed to decrypt the value of option: %s", key);
    return false;
  }
  return true;
}

// Settings files written before the pass phrase was kept encrypted hold it in
// clear; such a file keeps its certificate, and the pass phrase is encrypted from
// the next save on.
void OptionsStore::encryptClearCertificatePassPhrase() {
  std::string stored;
  if (!getOptionString(CERTIFICATE_PASS_OPTION, stored, "") || stored.empty()) return;
  SecretKey secret;
  std::string clear;
  const bool storedInClear = deriveSecretKey(nullptr, secret) && !decryptSecret(secret, stored, clear);
  wipeString(clear);
  std::string encoded;
  if (storedInClear) {
    QLOG_INFO("Stored certificate pass phrase was not encrypted; encrypting it");
    if (encryptSecret(CERTIFICATE_PASS_OPTION, stored, nullptr, encoded)) {
      secretKeys_.insert(CERTIFICATE_PASS_OPTION);
      setOptionString(CERTIFICATE_PASS_OPTION, encoded.c_str(), false);
    }
  }
  wipeString(stored);
}

bool OptionsStore::getSettingsBase(std::string& folder) const {
  folder = settingsFolder();
  return true;
}

bool OptionsStore::getDatabasePath(std::string& path) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  getOptionString(DATABASE_PATH_OPTION, path, "");
  if (path.empty()) {
    path = defaultDatabasePath();
    setOptionString(DATABASE_PATH_OPTION, path.c_str(), false);
  }
  return true;
}

std::string OptionsStore::defaultDatabasePath() const { return settingsFolder() + DATABASE_FILE_NAME; }

std::string OptionsStore::getDatabasePath(bool folderOnly) {
  std::string path;
  getDatabasePath(path);
  if (folderOnly) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.erase(slash);
  }
  return path;
}

bool OptionsStore::getCertificate(std::string& path, std::string& passPhrase) const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  passPhrase.clear();
  getOptionString(CERTIFICATE_PATH_OPTION, path, "");
  return !path.empty() && getSecretOption(CERTIFICATE_PASS_OPTION, passPhrase, nullptr) && !passPhrase.empty();
}

bool OptionsStore::certificateExists() const {
  std::string path;
  std::string passPhrase;
  const bool stored = getCertificate(path, passPhrase);
  if (!passPhrase.empty()) OPENSSL_cleanse(&passPhrase[0], passPhrase.size());
  return stored && pathExists(path);
}

bool OptionsStore::storeCertificate(const std::string& certificateBase64, const std::string& passPhrase) {
  std::string certificate;
  base64::decode(certificateBase64.data(), certificateBase64.size(), certificate, false);
  if (certificate.empty()) {
    QLOG_ERROR("Failed to base64 decode certificate data");
    return false;
  }

  std::lock_guard<RecursiveMutex> guard(lock_);
  const std::string folder = settingsFolder();
  std::string path;
  int fd = -1;
  // A new file every time: an existing certificate is never overwritten, even when
  // two are stored within one microsecond.
  for (int attempt = 0; fd < 0 && attempt < CERTIFICATE_NAME_ATTEMPTS; ++attempt) {
    timeval now;
    gettimeofday(&now, nullptr);
    char name[CERTIFICATE_NAME_SIZE];
    snprintf(name, sizeof(name), "cert.%lx%lx.pem", static_cast<unsigned long>(now.tv_sec - CERTIFICATE_TIME_BASE),
             static_cast<unsigned long>(now.tv_usec));
    path = folder + name;
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PRIVATE_FILE_MODE);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    QLOG_ERROR("Failed create certificate file to: %s, errno is: %d", path.c_str(), errno);
    return false;
  }
  const bool written = writeAll(fd, certificate);
  const int writeError = errno;
  if (close(fd) != 0 || !written) {
    QLOG_ERROR("Failed write out certificate file to: %s, errno is: %d", path.c_str(), written ? errno : writeError);
    unlink(path.c_str());
    return false;
  }

  std::string encodedPassPhrase;
  if (!encryptSecret(CERTIFICATE_PASS_OPTION, passPhrase, nullptr, encodedPassPhrase)) {
    unlink(path.c_str());
    return false;
  }
  secretKeys_.insert(CERTIFICATE_PASS_OPTION);
  setOptionString(CERTIFICATE_PASS_OPTION, encodedPassPhrase.c_str(), false);
  setOptionString(CERTIFICATE_PATH_OPTION, path.c_str(), false);
  return true;
}

bool OptionsStore::removeCertificate() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  bool result = true;
  std::string path;
  getOptionString(CERTIFICATE_PATH_OPTION, path, "");
  if (!path.empty() && unlink(path.c_str()) != 0) {
    const int error = errno;
    QLOG_ERROR("Failed to remove certificate file: %s, errno is: %d, %s", path.c_str(), error, strerror(error));
    result = false;
  }
  removeOption(CERTIFICATE_PATH_OPTION, false);
  removeOption(CERTIFICATE_PASS_OPTION, false);
  return result;
}

bool OptionsStore::isMyQvpClient() const {
  std::string userCode;
  getOptionString(USER_CODE_OPTION, userCode, "");
  return !userCode.empty();
}

}  // namespace qvp
