#include "app/QvpUpgrader.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "src/base/server/CurlTls.h"
#include "src/base/server/HttpDownload.h"
#include "src/base/server/TarUnpacker.h"
#include "src/base/VendorSignatures.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/PlatformRoot.h"
#include "src/util/Process.h"
#include "src/util/ShellCommand.h"
#include "src/util/TempFiles.h"

namespace qvp {

namespace {

const char ARCHIVE_NAME[] = "QVPClientMac105.tar";
const char PACKAGE_NAME[] = "DrelvaneClient.pkg";
// The cloud edition's package, installed when the archive lacks the other one.
const char CLOUD_PACKAGE_NAME[] = "MyDrelvaneClient.pkg";

const char PKGUTIL_TOOL[] = "/usr/sbin/pkgutil";
const char INSTALLER_TOOL[] = "/usr/sbin/installer";

const char APPLE_ISSUED_STATUS[] = "signed by a developer certificate issued by Apple";

// Shortened only by tests that need a server slower than the limit.
const char TIMEOUT_SETTING[] = "upgrade_timeout";
const int DEFAULT_TIMEOUT_SECONDS = 30;
const long MAX_REDIRECTS = 4;

size_t writeToFile(void* data, size_t size, size_t count, void* file) {
  return fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

std::string trimmedLeft(const std::string& line) {
  const size_t start = line.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : line.substr(start);
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// True when pkgutil's report says the package is signed with a certificate that
// Apple issued to a developer and the chain's first certificate, the signer's, is
// ours: "1. Developer ID Installer: Varnholt", alone or followed by the rest of the
// company name or the team ("Varnholt Ltd (AB12CD34EF)"), so a name that merely
// begins with ours ("Varnholtz") does not pass.
bool isVendorSignature(const std::string& report) {
  const std::string signer = std::string("1. ") + INSTALLER_SIGNER;
  bool appleIssued = false;
  bool signedByVendor = false;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string text = trimmedLeft(line);
    if (startsWith(text, "Status: ") && text.find(APPLE_ISSUED_STATUS) != std::string::npos) appleIssued = true;
    if (startsWith(text, signer)) {
      const std::string rest = text.substr(signer.size());
      if (rest.empty() || rest[0] == ' ' || rest[0] == '(') signedByVendor = true;
    }
  }
  return appleIssued && signedByVendor;
}

bool packageSignatureIsVendors(const std::string& package) {
  const std::string pkgutil = platformPath(PKGUTIL_TOOL);
  const char* const argv[] = {pkgutil.c_str(), "--check-signature", package.c_str(), nullptr};
  std::string report;
  const int status = runSynchronousCommand(argv, [&report](const char* piece) { report += piece; });
  if (status == 0 && isVendorSignature(report)) return true;
  // The report on one log line.
  for (char& c : report) {
    if (c == '\n') c = ' ';
  }
  QLOG_ERROR("The signature of %s is not the vendor's (pkgutil status %d): %s", package.c_str(), status,
             report.c_str());
  return false;
}

// A package is a file or a bundle folder the archive itself holds; a link in the
// archive could name any package on this computer.
bool isPackage(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode));
}

}  // namespace

QvpUpgrader::QvpUpgrader(const std::string& path, OptionsStore& options) {
  std::string server;
  std::string port;
  options.getOptionString("ws_server", server, "");
  options.getOptionString("ws_port", port, "443");
  downloadUrl_ = "https://" + server + ":" + port;
  if (path.empty() || path[0] != '/') downloadUrl_ += '/';
  downloadUrl_ += path;
  if (path.empty() || path.back() != '/') downloadUrl_ += '/';
  downloadUrl_ += ARCHIVE_NAME;

  int timeout = DEFAULT_TIMEOUT_SECONDS;
  options.getOptionPositiveInt(TIMEOUT_SETTING, timeout, DEFAULT_TIMEOUT_SECONDS);
  // 0 would mean no limit to libcurl.
  transferTimeoutSeconds_ = timeout > 0 ? timeout : DEFAULT_TIMEOUT_SECONDS;
  caFile_ = caFileSetting(options);
}

bool QvpUpgrader::startUpgrade() { return downloadPackage() && unpackAndRun(); }

bool QvpUpgrader::downloadPackage(uint64_t maxBytes) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    QLOG_ERROR("Failed to initialize cURL request.");
    return false;
  }
  std::string folder;
  if (!file_util::makeTempDir(nullptr, folder)) {
    QLOG_ERROR("Failed to create directory.");
    curl_easy_cleanup(curl);
    return false;
  }
  QLOG_DEBUG("created temporary directory: %s", folder.c_str());
  std::string archive;
  FILE* file = file_util::getTempFileAndName(folder.c_str(), archive);
  if (file == nullptr) {
    QLOG_ERROR("failed to get temporary file.");
    file_util::removeDirectory(folder);
    curl_easy_cleanup(curl);
    return false;
  }
  QLOG_DEBUG("created temporary file: %s", archive.c_str());

  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_URL, downloadUrl_.c_str());
  BoundedSink sink;
  sink.limit = maxBytes;
  sink.spaceFolder = folder;
  sink.deliver = [file](const char* data, size_t length) {
    return writeToFile(const_cast<char*>(data), 1, length, file) == length;
  };
  boundTransfer(curl, sink);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, transferTimeoutSeconds_);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, transferTimeoutSeconds_);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Straight to the management server, whatever proxy the environment names.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  applyPeerVerification(curl, caFile_);
  // A redirect must not lead the installer's source off verified TLS.
  restrictProtocols(curl, "https");
  endTransferOnStop(curl);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);

  QLOG_INFO("Attempting download: %s", downloadUrl_.c_str());
  bool downloaded = http_download::performTransfer(curl, errorBuffer, false, &sink);
  curl_easy_cleanup(curl);
  // A full disk may only show when the last buffered bytes are written.
  if (fclose(file) != 0 && downloaded) {
    const int error = errno;
    QLOG_ERROR("failed to write temporary file: %d, %s", error, strerror(error));
    downloaded = false;
  }
  if (!downloaded) {
    unlink(archive.c_str());
    file_util::removeDirectory(folder);
    return false;
  }
  tempDir_ = folder;
  archivePath_ = archive;
  return true;
}

bool QvpUpgrader::unpackAndRun() {
  if (archivePath_.empty()) {
    QLOG_ERROR("No downloaded package to unpack.");
    return false;
  }
  // The archive carries no signature of its own (its package does, checked once
  // unpacked): the daemon unpacks it itself, bounded as it writes, so that no
  // tar program's own choice of format or filters decides what lands.
  const bool unpacked = unpackTarWithinLimits(archivePath_, tempDir_, "upgrade package");
  if (unlink(archivePath_.c_str()) != 0) {
    const int error = errno;
    QLOG_DEBUG("failed to delete %s: %d, %s", archivePath_.c_str(), error, strerror(error));
  }
  archivePath_.clear();
  if (!unpacked) {
    QLOG_ERROR("Failed to unpack the downloaded package");
    removeTempDir();
    return false;
  }

  const std::string package = findPackage();
  if (package.empty() || !packageSignatureIsVendors(package)) {
    removeTempDir();
    return false;
  }

  const std::string commandText = std::string(INSTALLER_TOOL) + " -pkg '" + package + "' -target \"/\"";
  QLOG_INFO("About to run upgrade command: %s", commandText.c_str());
  const std::string installer = platformPath(INSTALLER_TOOL);
  const char* const installerArgv[] = {installer.c_str(), "-pkg", package.c_str(), "-target", "/", nullptr};
  if (!process::startDetached(installerArgv)) {
    QLOG_ERROR("Failed to start installer process.");
    removeTempDir();
    return false;
  }
  return true;
}

std::string QvpUpgrader::findPackage() const {
  const std::string package = tempDir_ + PACKAGE_NAME;
  if (isPackage(package)) return package;
  QLOG_INFO("%s was not found, trying %s ...", package.c_str(), CLOUD_PACKAGE_NAME);
  const std::string cloudPackage = tempDir_ + CLOUD_PACKAGE_NAME;
  if (isPackage(cloudPackage)) return cloudPackage;
  QLOG_ERROR("%s was not found !", cloudPackage.c_str());
  return std::string();
}

void QvpUpgrader::removeTempDir() {
  file_util::removeDirectory(tempDir_);
  tempDir_.clear();
}

}  // namespace qvp
