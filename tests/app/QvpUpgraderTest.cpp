#include "app/QvpUpgrader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "src/util/OptionsStore.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentSetting.h"
#include "support/Fixture.h"
#include "support/HttpsPeer.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::CannedReply;
using qvp_test::EnvironmentSetting;
using qvp_test::HttpsPeer;
using qvp_test::TempRoot;

const char ARCHIVE_NAME[] = "QVPClientMac105.tar";
const char UPDATE_PATH[] = "/updates/";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> entriesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator();
       it.increment(ignored)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

std::string realTar() { return access("/usr/bin/tar", X_OK) == 0 ? "/usr/bin/tar" : "/bin/tar"; }

// "/usr/sbin/pkgutil" below the root: records each call's arguments in
// "/pkgutil.calls", prints "/pkgutil.report" and exits with "/pkgutil.status"
// (0 when absent).
const char PKGUTIL_SCRIPT[] =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$*\" >> \"$QVP_ROOT/pkgutil.calls\"\n"
    "cat \"$QVP_ROOT/pkgutil.report\" 2>/dev/null\n"
    "status=0\n"
    "[ -f \"$QVP_ROOT/pkgutil.status\" ] && status=$(cat \"$QVP_ROOT/pkgutil.status\")\n"
    "exit \"$status\"\n";

// "/usr/sbin/installer" below the root: records each call's arguments in
// "/installer.calls" as it starts, then waits (a bounded time) until the test
// releases it with "/installer.go" and notes in "/installer.outcome" whether it
// was released. An upgrader that waited for the installer would keep it from
// ever being released.
const char INSTALLER_SCRIPT[] =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$*\" >> \"$QVP_ROOT/installer.calls\"\n"
    "tries=0\n"
    "while [ ! -f \"$QVP_ROOT/installer.go\" ] && [ $tries -lt 100 ]; do sleep 0.05; tries=$((tries+1)); done\n"
    "if [ -f \"$QVP_ROOT/installer.go\" ]; then outcome=released; else outcome=stuck; fi\n"
    "echo $outcome > \"$QVP_ROOT/installer.outcome.tmp\"\n"
    "mv \"$QVP_ROOT/installer.outcome.tmp\" \"$QVP_ROOT/installer.outcome\"\n";

// What pkgutil reports for a package signed for distribution by the vendor.
const char VENDOR_SIGNED_REPORT[] =
    "Package \"DrelvaneClient.pkg\":\n"
    "   Status: signed by a developer certificate issued by Apple for distribution\n"
    "   Notarization: trusted by the Apple notary service\n"
    "   Signed with a trusted timestamp on: 2026-11-02 10:11:12 +0000\n"
    "   Certificate Chain:\n"
    "    1. Developer ID Installer: Varnholt Ltd (AB12CD34EF)\n"
    "       Expires: 2031-02-01 22:12:15 +0000\n"
    "       SHA256 Fingerprint:\n"
    "           9F 2E 11 AB\n"
    "       ------------------------------------------------------------------------\n"
    "    2. Developer ID Certification Authority\n"
    "       Expires: 2031-09-17 00:00:00 +0000\n"
    "    3. Apple Root CA\n"
    "       Expires: 2035-02-09 21:40:36 +0000\n";

class QvpUpgraderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.enableLog();
    // The upgrader's temporary folders land here, where the test sees them.
    tempFolder_ = root_.path("/private-tmp");
    qvp_test::makeDirectories(tempFolder_);
    tmpdir_.reset(new EnvironmentSetting("TMPDIR", tempFolder_.c_str()));
    // The upgrader unpacks the archive itself: a tar program run would leave its call here.
    root_.writeFile("/usr/bin/tar", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$QVP_ROOT/tar.calls\"\nexit 1\n", 0755);
    root_.writeFile("/usr/sbin/pkgutil", PKGUTIL_SCRIPT, 0755);
    root_.writeFile("/usr/sbin/installer", INSTALLER_SCRIPT, 0755);
    root_.writeFile("/pkgutil.report", VENDOR_SIGNED_REPORT);

    // Made once the log is on, so that the upgrader's lines reach it.
    options_.reset(new qvp::OptionsStore());
    peer_.reset(new HttpsPeer(root_.path("/peer")));
    ASSERT_TRUE(peer_->started());
    options_->setOptionString("ws_server", "127.0.0.1", false);
    options_->setOptionInt("ws_port", peer_->port(), false);
    options_->setOptionString("ws_cafile", peer_->certificates().caFile.c_str(), false);
  }

  // A tar archive, made with the real tool, of files named and filled as given.
  std::string tarArchive(const std::vector<std::pair<std::string, std::string>>& members) {
    const std::string staging = "/staging-" + std::to_string(++archives_);
    qvp_test::makeDirectories(root_.path(staging));
    std::vector<std::string> arguments = {"-c", "-f", root_.path(staging + ".tar"), "-C", root_.path(staging)};
    for (const auto& member : members) {
      root_.writeFile(staging + "/" + member.first, member.second);
      arguments.push_back(member.first);
    }
    EXPECT_EQ(0, qvp_test::runToEnd(realTar(), arguments).exitCode);
    return root_.readFile(staging + ".tar");
  }

  void serve(const std::string& path, const std::string& body, int status = 200) const {
    CannedReply reply;
    reply.status = status;
    reply.contentType = "application/x-tar";
    reply.body = body;
    peer_->setReply(path, reply);
  }

  void serveArchive(const std::vector<std::pair<std::string, std::string>>& members) {
    serve(std::string(UPDATE_PATH) + ARCHIVE_NAME, tarArchive(members));
  }

  // The one upgrade folder made below the private TMPDIR.
  std::string upgradeFolder() const {
    const std::vector<std::string> entries = entriesIn(tempFolder_);
    return entries.size() == 1 ? tempFolder_ + "/" + entries[0] + "/" : std::string();
  }

  std::vector<std::string> pkgutilCalls() const { return linesOf(root_.readFile("/pkgutil.calls")); }
  std::vector<std::string> installerCalls() const { return linesOf(root_.readFile("/installer.calls")); }
  // An installer started detached records its call a moment after the upgrader
  // returned; a short bounded wait makes "never started" believable.
  bool installerEverStarted() const {
    return qvp_test::waitUntil([&] { return root_.exists("/installer.calls"); }, 300);
  }
  std::string log() const { return root_.logText(); }
  // A log line at `level` ("ERROR") that holds `text`.
  bool logged(const std::string& level, const std::string& text) const {
    for (const std::string& line : linesOf(log())) {
      if (contains(line, " " + level + " ") && contains(line, text)) return true;
    }
    return false;
  }

  TempRoot root_;
  std::string tempFolder_;
  std::unique_ptr<EnvironmentSetting> tmpdir_;
  std::unique_ptr<qvp::OptionsStore> options_;
  std::unique_ptr<HttpsPeer> peer_;
  int archives_ = 0;
};

// --- Address -------------------------------------------------------------------

struct UrlCase {
  const char* path;
  const char* url;
};

void PrintTo(const UrlCase& c, std::ostream* out) { *out << '"' << c.path << '"'; }

class QvpUpgraderUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(QvpUpgraderUrlTest, PathGetsExactlyTheSlashesItLacks) {
  TempRoot root;
  qvp::OptionsStore options;
  options.setOptionString("ws_server", "updates.example.com", false);
  options.setOptionString("ws_port", "8443", false);

  qvp::QvpUpgrader upgrader(GetParam().path, options);

  EXPECT_EQ(GetParam().url, upgrader.downloadUrl());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, QvpUpgraderUrlTest,
    ::testing::Values(UrlCase{"", "https://updates.example.com:8443//QVPClientMac105.tar"},
                      UrlCase{"/a", "https://updates.example.com:8443/a/QVPClientMac105.tar"},
                      UrlCase{"a/", "https://updates.example.com:8443/a/QVPClientMac105.tar"},
                      UrlCase{"/a/", "https://updates.example.com:8443/a/QVPClientMac105.tar"},
                      UrlCase{"a/b", "https://updates.example.com:8443/a/b/QVPClientMac105.tar"}));

TEST(QvpUpgraderUrl, UnsetServerSettingsGiveAnEmptyHostAndPort443) {
  TempRoot root;
  qvp::OptionsStore options;

  EXPECT_EQ("https://:443/up/QVPClientMac105.tar", qvp::QvpUpgrader("up", options).downloadUrl());
}

// --- Download ------------------------------------------------------------------

struct RedirectCase {
  int hops;
  bool downloaded;
};

void PrintTo(const RedirectCase& c, std::ostream* out) { *out << c.hops << " hops"; }

class QvpUpgraderRedirectTest : public QvpUpgraderTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(QvpUpgraderRedirectTest, AtMostFourRedirectsAreFollowed) {
  const int hops = GetParam().hops;
  std::string from = std::string(UPDATE_PATH) + ARCHIVE_NAME;
  for (int hop = 1; hop <= hops; ++hop) {
    const std::string to = "/hop" + std::to_string(hop);
    CannedReply redirect;
    redirect.status = 302;
    redirect.contentType = "text/plain";
    redirect.location = hop % 2 == 0 ? peer_->url(to) : to;
    peer_->setReply(from, redirect);
    from = to;
  }
  serve(from, tarArchive({{"DrelvaneClient.pkg", "package"}}));
  qvp::QvpUpgrader upgrader(UPDATE_PATH, *options_);

  EXPECT_EQ(GetParam().downloaded, upgrader.downloadPackage());

  if (GetParam().downloaded) {
    EXPECT_EQ(1u, entriesIn(upgradeFolder()).size());
  } else {
    EXPECT_TRUE(entriesIn(tempFolder_).empty());
    EXPECT_TRUE(logged("ERROR", "download package CURL error: 47,"));
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, QvpUpgraderRedirectTest,
                         ::testing::Values(RedirectCase{4, true}, RedirectCase{5, false}));

TEST_F(QvpUpgraderTest, RedirectToPlainHttpIsRefused) {
  CannedReply redirect;
  redirect.status = 302;
  redirect.contentType = "text/plain";
  redirect.location = "http://127.0.0.1:" + std::to_string(peer_->port()) + "/plain.tar";
  peer_->setReply(std::string(UPDATE_PATH) + ARCHIVE_NAME, redirect);
  qvp::QvpUpgrader upgrader(UPDATE_PATH, *options_);

  EXPECT_FALSE(upgrader.startUpgrade());

  EXPECT_EQ(1u, peer_->requests().size());
  EXPECT_TRUE(entriesIn(tempFolder_).empty());
}

TEST_F(QvpUpgraderTest, NotFoundRemovesTheTemporaryFileAndFolder) {
  qvp::QvpUpgrader upgrader(UPDATE_PATH, *options_);

  EXPECT_FALSE(upgrader.startUpgrade());

  EXPECT_TRUE(entriesIn(tempFolder_).empty());
  EXPECT_TRUE(logged("ERROR", "download package HTTP code: 404"));
  ASSERT_EQ(1u, peer_->requests().size());
  EXPECT_EQ("/updates/QVPClientMac105.tar", peer_->requests()[0].path);
  EXPECT_TRUE(pkgutilCalls().empty());
}

TEST_F(QvpUpgraderTest, ServerOutsideTheTrustedAuthoritiesIsRefused) {
  serveArchive({{"DrelvaneClient.pkg", "package"}});
  options_->removeOption("ws_cafile", false);
  qvp::QvpUpgrader upgrader(UPDATE_PATH, *options_);

  EXPECT_FALSE(upgrader.startUpgrade());

  EXPECT_TRUE(peer_->requests().empty());
  EXPECT_TRUE(entriesIn(tempFolder_).empty());
  EXPECT_TRUE(logged("ERROR", "download package CURL error: 60,"));
}

TEST_F(QvpUpgraderTest, ServerSlowerThanTheTransferLimitFailsAndCleansUp) {
  // A listener that never answers: the connection is made, the TLS handshake
  // never completes.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, listen(listener, 4));
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
  options_->setOptionInt("ws_port", ntohs(address.sin_port), false);
  options_->setOptionInt("upgrade_timeout", 1, false);
  qvp::QvpUpgrader upgrader(UPDATE_PATH, *options_);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(upgrader.startUpgrade());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  close(listener);

  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_TRUE(logged("ERROR", "download package CURL error: 28,"));
  EXPECT_TRUE(entriesIn(tempFolder_).empty());
}

// --- Unpacking and installing ----------------------------------------------------

TEST_F(QvpUpgraderTest, VendorSignedPackageIsHandedToTheInstallerWithoutWaitingForIt) {
  serveArchive({{"DrelvaneClient.pkg", "agent package"}, {"MyDrelvaneClient.pkg", "cloud package"}});
  qvp::QvpUpgrader upgrader(UPDATE_PATH, *options_);

  ASSERT_TRUE(upgrader.startUpgrade());
  root_.writeFile("/installer.go", "");

  const std::string folder = upgradeFolder();
  ASSERT_FALSE(folder.empty());
  const std::string package = folder + "DrelvaneClient.pkg";
  EXPECT_EQ(std::vector<std::string>{"--check-signature " + package}, pkgutilCalls());
  ASSERT_TRUE(qvp_test::waitUntil([&] { return root_.exists("/installer.outcome"); }));
  EXPECT_EQ("released\n", root_.readFile("/installer.outcome"));
  EXPECT_EQ(std::vector<std::string>{"-pkg " + package + " -target /"}, installerCalls());
  EXPECT_TRUE(logged("INFO", "About to run upgrade command: /usr/sbin/installer -pkg '" + package +
                                  "' -target \"/\""));
  // The archive is gone; the unpacked package stays for the installer.
  std::vector<std::string> left = entriesIn(folder);
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"DrelvaneClient.pkg", "MyDrelvaneClient.pkg"}), left);
  EXPECT_EQ("agent package", root_.readFile(package.substr(root_.dir().size())));
  EXPECT_FALSE(root_.exists("/tar.calls")) << "no tar program unpacks the archive";
}

// Unpacked by the daemon itself, a plain tar archive unpacks to its members and
// nothing else, however a tar program that picks the format and filters itself
// (bsdtar, the system's tar on a Mac) would read the same bytes.
TEST_F(QvpUpgraderTest, AnArchiveThatIsAlsoAGzipStreamUnpacksAsThePlainTarItIs) {
  const std::string archive = qvp_test::readFixture("packages/gzip_header_polyglot.tar");
  ASSERT_FALSE(archive.empty());
  root_.writeFile("/polyglot.tar", archive);
  const qvp_test::RunResult listed = qvp_test::runToEnd("/usr/bin/bsdtar", {"-tvf", root_.path("/polyglot.tar")});
  if (listed.exitCode == 0) {
    EXPECT_TRUE(contains(listed.output, "4194304")) << "bsdtar inflates it to a package of 4 MiB: " << listed.output;
  }
  serve(std::string(UPDATE_PATH) + ARCHIVE_NAME, archive);
  root_.writeFile("/installer.go", "");
  qvp::QvpUpgrader upgrader(UPDATE_PATH, *options_);

  ASSERT_TRUE(upgrader.startUpgrade()) << log();

  const std::string folder = upgradeFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ("agent package\n", root_.readFile(folder.substr(root_.dir().size()) + "DrelvaneClient.pkg"));
  uint64_t unpacked = 0;
  for (const std::string& name : entriesIn(folder)) {
    struct stat status;
    ASSERT_EQ(0, lstat((folder + name).c_str(), &status));
    unpacked += static_cast<uint64_t>(status.st_size);
  }
  EXPECT_LT(unpacked, archive.size());
}

TEST_F(QvpUpgraderTest, CloudPackageIsInstalledWhenTheAgentPackageIsAbsent) {
  serveArchive({{"MyDrelvaneClient.pkg", "cloud package"}});
  qvp::QvpUpgrader upgrader(UPDATE_PATH, *options_);

  ASSERT_TRUE(upgrader.startUpgrade());
  root_.writeFile("/installer.go", "");

  const std::string folder = upgradeFolder();
  ASSERT_FALSE(folder.empty());
  const std::string package = folder + "MyDrelvaneClient.pkg";
  EXPECT_EQ(std::vector<std::string>{"--check-signature " + package}, pkgutilCalls());
  ASSERT_TRUE(qvp_test::waitUntil([&] { return root_.exists("/installer.outcome"); }));
  EXPECT_EQ(std::vector<std::string>{"-pkg " + package + " -target /"}, installerCalls());
  EXPECT_TRUE(logged("INFO", folder + "DrelvaneClient.pkg was not found, trying MyDrelvaneClient.pkg ..."));
}

TEST_F(QvpUpgraderTest, ArchiveWithoutAPackageInstallsNothing) {
  serveArchive({{"README.txt", "no package here"}});
  qvp::QvpUpgrader upgrader(UPDATE_PATH, *options_);

  EXPECT_FALSE(upgrader.startUpgrade());

  EXPECT_FALSE(installerEverStarted());
  EXPECT_TRUE(pkgutilCalls().empty());
  EXPECT_TRUE(entriesIn(tempFolder_).empty());
  EXPECT_TRUE(logged("ERROR", "MyDrelvaneClient.pkg was not found !"));
}

TEST_F(QvpUpgraderTest, PackageLinkedFromTheArchiveIsNoPackage) {
  const std::string outside = root_.path("/elsewhere.pkg");
  root_.writeFile("/elsewhere.pkg", "another package");
  const std::string staging = root_.path("/linked");
  qvp_test::makeDirectories(staging);
  ASSERT_EQ(0, symlink(outside.c_str(), (staging + "/DrelvaneClient.pkg").c_str()));
  ASSERT_EQ(0, qvp_test::runToEnd(realTar(), {"-c", "-f", staging + ".tar", "-C", staging, "DrelvaneClient.pkg"})
                   .exitCode);
  serve(std::string(UPDATE_PATH) + ARCHIVE_NAME, root_.readFile("/linked.tar"));
  qvp::QvpUpgrader upgrader(UPDATE_PATH, *options_);

  EXPECT_FALSE(upgrader.startUpgrade());

  EXPECT_FALSE(installerEverStarted());
  EXPECT_TRUE(pkgutilCalls().empty());
}

TEST_F(QvpUpgraderTest, ArchiveThatDoesNotUnpackIsDeleted) {
  serve(std::string(UPDATE_PATH) + ARCHIVE_NAME, std::string(4096, 'x'));
  qvp::QvpUpgrader upgrader(UPDATE_PATH, *options_);

  EXPECT_FALSE(upgrader.startUpgrade());

  // No tar archive at all: refused before the tool runs.
  EXPECT_TRUE(logged("ERROR", "it is not a plain tar archive"));
  EXPECT_TRUE(entriesIn(tempFolder_).empty());
  EXPECT_TRUE(pkgutilCalls().empty());
  EXPECT_FALSE(installerEverStarted());
}

// The archive carries no signature of its own: what it may unpack to is
// checked before anything is unpacked, so a small archive cannot fill the disk
// before its package's signature is looked at.
TEST_F(QvpUpgraderTest, ArchiveThatUnpacksPastItsBoundsIsRefusedBeforeUnpacking) {
  const struct {
    const char* name;
    const char* script;   // makes "package.tar" in the current folder
    const char* fixture;  // or the committed archive, below tests/fixtures/
    const char* error;
  } cases[] = {
      {"a compressed archive of 256 MiB of zeros",
       "truncate -s 256M DrelvaneClient.pkg && tar -cf - DrelvaneClient.pkg | gzip -9 > package.tar", nullptr,
       "it is not a plain tar archive"},
      {"an archive with a sparse member of 4 GiB",
       "truncate -s 4G DrelvaneClient.pkg && tar --sparse -cf package.tar DrelvaneClient.pkg", nullptr,
       "it holds a sparse member"},
      {"a sparse member in the POSIX format",
       "truncate -s 4G DrelvaneClient.pkg && tar --format=posix --sparse -cf package.tar DrelvaneClient.pkg",
       nullptr, "it holds a sparse member"},
      {"a sparse member behind a pax comment of 70 KB", nullptr, "packages/pax_comment_hides_sparse.tar",
       "it holds a sparse member"},
      {"a sparse member behind a member whose pax size hides a zero block", nullptr,
       "packages/pax_size_hides_sparse.tar", "it holds a sparse member"},
      {"a regular member whose old GNU sparse fields make it 4 MiB", nullptr, "packages/gnu_old_sparse_regular.tar",
       "it holds a sparse member"},
      {"sparse records in an 'X' header, read as 'x'", nullptr, "packages/solaris_x_header_sparse.tar",
       "is of type 'X'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string archive = c.fixture != nullptr ? qvp_test::readFixture(c.fixture) : std::string();
    if (c.fixture == nullptr) {
      const std::string staging = root_.path("/bomb-" + std::to_string(++archives_));
      qvp_test::makeDirectories(staging);
      ASSERT_EQ(qvp_test::runToEnd("/bin/sh", {"-c", std::string("cd '") + staging + "' && " + c.script}, 60000)
                    .exitCode,
                0);
      archive = root_.readFile(staging.substr(root_.dir().size()) + "/package.tar");
      qvp_test::removeTree(staging);
    }
    ASSERT_FALSE(archive.empty());
    ASSERT_LT(archive.size(), size_t{4} << 20);
    serve(std::string(UPDATE_PATH) + ARCHIVE_NAME, archive);
    qvp::QvpUpgrader upgrader(UPDATE_PATH, *options_);

    EXPECT_FALSE(upgrader.startUpgrade());

    EXPECT_TRUE(logged("ERROR", std::string("Refused the upgrade package ")) && logged("ERROR", c.error)) << log();
    EXPECT_TRUE(entriesIn(tempFolder_).empty()) << "nothing was unpacked";
    EXPECT_TRUE(pkgutilCalls().empty());
    EXPECT_FALSE(installerEverStarted());
  }
}

TEST_F(QvpUpgraderTest, InstallerThatCannotStartFailsTheUpgrade) {
  serveArchive({{"DrelvaneClient.pkg", "agent package"}});
  ASSERT_EQ(0, unlink(root_.path("/usr/sbin/installer").c_str()));
  qvp::QvpUpgrader upgrader(UPDATE_PATH, *options_);

  EXPECT_FALSE(upgrader.startUpgrade());

  EXPECT_TRUE(logged("ERROR", "Failed to start installer process."));
  EXPECT_TRUE(entriesIn(tempFolder_).empty());
}

TEST_F(QvpUpgraderTest, UnpackWithoutADownloadFails) {
  qvp::QvpUpgrader upgrader(UPDATE_PATH, *options_);

  EXPECT_FALSE(upgrader.unpackAndRun());

  EXPECT_TRUE(logged("ERROR", "No downloaded package to unpack."));
  EXPECT_TRUE(pkgutilCalls().empty());
  EXPECT_FALSE(installerEverStarted());
}

// --- Signature check -------------------------------------------------------------

struct SignatureCase {
  const char* label;
  int status;
  const char* report;
  bool installed;
};

void PrintTo(const SignatureCase& c, std::ostream* out) { *out << c.label; }

class QvpUpgraderSignatureTest : public QvpUpgraderTest, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(QvpUpgraderSignatureTest, OnlyTheVendorsInstallerCertificateIsInstalled) {
  const SignatureCase& c = GetParam();
  root_.writeFile("/pkgutil.report", c.report);
  root_.writeFile("/pkgutil.status", std::to_string(c.status) + "\n");
  root_.writeFile("/installer.go", "");
  serveArchive({{"DrelvaneClient.pkg", "agent package"}});
  qvp::QvpUpgrader upgrader(UPDATE_PATH, *options_);

  EXPECT_EQ(c.installed, upgrader.startUpgrade());

  EXPECT_EQ(1u, pkgutilCalls().size());
  EXPECT_EQ(c.installed, installerEverStarted());
  if (!c.installed) {
    EXPECT_TRUE(entriesIn(tempFolder_).empty());
    EXPECT_TRUE(logged("ERROR", "is not the vendor's"));
  }
}

const char APPLE_ISSUED[] = "   Status: signed by a developer certificate issued by Apple for distribution\n";

INSTANTIATE_TEST_SUITE_P(
    Reports, QvpUpgraderSignatureTest,
    ::testing::Values(
        SignatureCase{"VendorSigned", 0, VENDOR_SIGNED_REPORT, true},
        SignatureCase{"VendorNameAlone", 0,
                      "   Status: signed by a developer certificate issued by Apple for distribution\n"
                      "    1. Developer ID Installer: Varnholt\n",
                      true},
        SignatureCase{"ToolFailed", 1, VENDOR_SIGNED_REPORT, false},
        SignatureCase{"Unsigned", 1, "Package \"DrelvaneClient.pkg\":\n   Status: no signature\n", false},
        SignatureCase{"OtherDeveloper", 0,
                      "   Status: signed by a developer certificate issued by Apple for distribution\n"
                      "    1. Developer ID Installer: Someone Else (ZZ99ZZ99ZZ)\n"
                      "    2. Developer ID Installer: Varnholt Ltd (AB12CD34EF)\n",
                      false},
        SignatureCase{"NameThatOnlyBeginsLikeOurs", 0,
                      "   Status: signed by a developer certificate issued by Apple for distribution\n"
                      "    1. Developer ID Installer: Varnholtz Inc (ZZ99ZZ99ZZ)\n",
                      false},
        SignatureCase{"CertificateNotIssuedByApple", 0,
                      "   Status: signed by a certificate trusted by this computer\n"
                      "    1. Developer ID Installer: Varnholt Ltd (AB12CD34EF)\n",
                      false},
        SignatureCase{"NoCertificateChain", 0, APPLE_ISSUED, false}));

}  // namespace
