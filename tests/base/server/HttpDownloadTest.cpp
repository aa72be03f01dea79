#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "src/base/server/HttpDownload.h"
#include "src/util/DefaultQvpEncryptedStream.h"
#include "src/util/OptionsStore.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentSetting.h"
#include "support/FileProbes.h"
#include "support/HttpsPeer.h"
#include "support/TempRoot.h"
#include "support/TinyProxy.h"

namespace {

using qvp::DefaultQvpEncryptedStream;
using qvp_test::CannedReply;
using qvp_test::contentOf;
using qvp_test::entriesIn;
using qvp_test::EnvironmentSetting;
using qvp_test::exists;
using qvp_test::HttpsPeer;
using qvp_test::TempRoot;
using qvp_test::TinyProxy;

const char OCTETS[] = "application/octet-stream";
const char KIT_EXECUTABLE[] = "/Tovmira.app/Contents/MacOS/Tovmira";

// Every byte value, NUL included; 1000 + 7 bytes, so no whole number of AES blocks.
std::string binaryBody() {
  std::string body;
  for (int i = 0; i < 1007; ++i) body += static_cast<char>((i * 7 + 3) & 0xff);
  return body;
}

// Every entry below `folder` that is not a folder, as a path relative to it.
std::vector<std::string> filesBelow(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_directory(ignored) || it->is_symlink(ignored)) {
      files.push_back(std::filesystem::relative(it->path(), folder, ignored).string());
    }
  }
  return files;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HttpDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.enableLog();
    // Temporary files of the code under test land here, where the test sees them.
    tempFolder_ = root_.path("/private-tmp");
    qvp_test::makeDirectories(tempFolder_);
    tmpdir_.reset(new EnvironmentSetting("TMPDIR", tempFolder_.c_str()));
    options_.reset(new qvp::OptionsStore());
    peer_.reset(new HttpsPeer(root_.path("/peer")));
    ASSERT_TRUE(peer_->started());
    options_->setOptionString("ws_cafile", peer_->certificates().caFile.c_str(), false);
    qvp_test::makeDirectories(root_.path("/data"));
  }

  void serve(const std::string& path, const std::string& body, int status = 200) const {
    CannedReply reply;
    reply.status = status;
    reply.contentType = OCTETS;
    reply.body = body;
    peer_->setReply(path, reply);
  }

  std::string log() const { return root_.logText(); }

  TempRoot root_;
  std::string tempFolder_;
  std::unique_ptr<EnvironmentSetting> tmpdir_;
  std::unique_ptr<qvp::OptionsStore> options_;
  std::unique_ptr<HttpsPeer> peer_;
};

TEST_F(HttpDownloadTest, ServedBytesReachTheStream) {
  serve("/policy.bin", binaryBody());
  std::ostringstream received;

  EXPECT_TRUE(qvp::downloadFile(peer_->url("/policy.bin"), received, options_.get(), 30, false));

  EXPECT_EQ(binaryBody(), received.str());
  ASSERT_EQ(1u, peer_->requests().size());
  EXPECT_EQ("GET", peer_->requests()[0].method);
  EXPECT_TRUE(contains(log(), "Attempting to download file from: " + peer_->url("/policy.bin")));
}

TEST_F(HttpDownloadTest, ServedBytesReachTheFileAndTheEmptyTemporaryFolderStays) {
  serve("/policy.bin", binaryBody());
  const std::string destination = root_.path("/data/policy.bin");

  EXPECT_TRUE(qvp::downloadFile(peer_->url("/policy.bin"), destination, options_.get(), 30, false, false));

  EXPECT_EQ(binaryBody(), contentOf(destination));
  EXPECT_EQ(1u, entriesIn(tempFolder_));
  EXPECT_TRUE(filesBelow(tempFolder_).empty());
}

struct TimeoutCase {
  long requested;
  long handedToLibcurl;
};

void PrintTo(const TimeoutCase& c, std::ostream* out) { *out << c.requested; }

class HttpDownloadTimeoutTest : public HttpDownloadTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(HttpDownloadTimeoutTest, WholeTransferLimitIsAtMost180AndNegativeMeans30) {
  serve("/small", "small");
  std::ostringstream received;

  EXPECT_TRUE(qvp::downloadFile(peer_->url("/small"), received, options_.get(), GetParam().requested, false));

  EXPECT_EQ(GetParam().handedToLibcurl, qvp::http_download::lastTimeoutForTesting());
}

INSTANTIATE_TEST_SUITE_P(HttpDownload, HttpDownloadTimeoutTest,
                         ::testing::Values(TimeoutCase{600, 180}, TimeoutCase{181, 180}, TimeoutCase{180, 180},
                                           TimeoutCase{45, 45}, TimeoutCase{0, 0}, TimeoutCase{-1, 30},
                                           TimeoutCase{-600, 30}),
                         [](const ::testing::TestParamInfo<TimeoutCase>& info) {
                           const long requested = info.param.requested;
                           return (requested < 0 ? "minus_" : "") + std::to_string(std::labs(requested));
                         });

struct StatusCase {
  int status;
  bool downloaded;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.status; }

class HttpDownloadStatusTest : public HttpDownloadTest, public ::testing::WithParamInterface<StatusCase> {};

// A refused download leaves nothing behind: no destination, no temporary file or
// folder.
TEST_P(HttpDownloadStatusTest, OnlyA2xxStatusPutsTheFileInPlace) {
  const StatusCase& c = GetParam();
  serve("/policy.bin", binaryBody(), c.status);
  const std::string destination = root_.path("/data/policy.bin");

  EXPECT_EQ(c.downloaded, qvp::downloadFile(peer_->url("/policy.bin"), destination, options_.get(), 30, false, false));

  EXPECT_EQ(c.downloaded, exists(destination));
  EXPECT_EQ(c.downloaded ? 1u : 0u, entriesIn(tempFolder_));
  EXPECT_TRUE(filesBelow(tempFolder_).empty());
  EXPECT_EQ(!c.downloaded, contains(log(), "download package HTTP code: " + std::to_string(c.status)));
}

INSTANTIATE_TEST_SUITE_P(HttpDownload, HttpDownloadStatusTest,
                         ::testing::Values(StatusCase{200, true}, StatusCase{299, true}, StatusCase{300, false},
                                           StatusCase{404, false}, StatusCase{503, false}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                           return "status_" + std::to_string(info.param.status);
                         });

struct RedirectCase {
  int hops;
  bool downloaded;
};

void PrintTo(const RedirectCase& c, std::ostream* out) { *out << c.hops; }

class HttpDownloadRedirectTest : public HttpDownloadTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(HttpDownloadRedirectTest, AtMostFourRedirectsAreFollowed) {
  const RedirectCase& c = GetParam();
  // "/hop<n>" sends the client on to "/hop<n-1>"; "/hop0" holds the file.
  serve("/hop0", binaryBody());
  for (int hop = 1; hop <= c.hops; ++hop) {
    CannedReply reply;
    reply.status = 302;
    reply.location = peer_->url("/hop" + std::to_string(hop - 1));
    peer_->setReply("/hop" + std::to_string(hop), reply);
  }
  const std::string destination = root_.path("/data/policy.bin");

  EXPECT_EQ(c.downloaded, qvp::downloadFile(peer_->url("/hop" + std::to_string(c.hops)), destination, options_.get(),
                                            30, false, false));

  EXPECT_EQ(c.downloaded ? binaryBody() : "", contentOf(destination));
  EXPECT_EQ(!c.downloaded, contains(log(), "download package CURL error: 47,"));
}

INSTANTIATE_TEST_SUITE_P(HttpDownload, HttpDownloadRedirectTest,
                         ::testing::Values(RedirectCase{4, true}, RedirectCase{5, false}),
                         [](const ::testing::TestParamInfo<RedirectCase>& info) {
                           return std::to_string(info.param.hops) + "_hops";
                         });

enum class SavedProxy { EMPTY, RUNNING, NOT_ANSWERING };

struct RouteCase {
  const char* label;
  SavedProxy saved;
  bool useProxy;
  bool throughProxy;
};

void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.label; }

class HttpDownloadRouteTest : public HttpDownloadTest, public ::testing::WithParamInterface<RouteCase> {};

// The environment names the running proxy too: a direct transfer must not take it
// from there.
TEST_P(HttpDownloadRouteTest, SavedProxyCarriesTheTransferOnlyWhenAskedForAndAnswering) {
  const RouteCase& c = GetParam();
  TinyProxy proxy(root_, "", "");
  ASSERT_TRUE(proxy.listening());
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  EnvironmentSetting lowerProxy("https_proxy", proxyUrl.c_str());
  EnvironmentSetting upperProxy("HTTPS_PROXY", proxyUrl.c_str());
  EnvironmentSetting lowerExceptions("no_proxy", nullptr);
  EnvironmentSetting upperExceptions("NO_PROXY", nullptr);
  std::string saved;
  if (c.saved == SavedProxy::RUNNING) saved = "127.0.0.1:" + std::to_string(proxy.port()) + "::";
  if (c.saved == SavedProxy::NOT_ANSWERING) {
    saved = "127.0.0.1:" + std::to_string(qvp_test::unusedLoopbackPort()) + "::";
  }
  options_->setOptionString("proxy_info", saved.c_str(), false);
  serve("/policy.bin", binaryBody());
  std::ostringstream received;

  EXPECT_TRUE(qvp::downloadFile(peer_->url("/policy.bin"), received, options_.get(), 30, c.useProxy));

  EXPECT_EQ(binaryBody(), received.str());
  EXPECT_EQ(1u, peer_->requests().size());
  EXPECT_EQ(c.throughProxy ? 1 : 0, proxy.tunnels());
}

INSTANTIATE_TEST_SUITE_P(
    HttpDownload, HttpDownloadRouteTest,
    ::testing::Values(RouteCase{"empty_setting_goes_direct", SavedProxy::EMPTY, true, false},
                      RouteCase{"running_proxy_carries_it", SavedProxy::RUNNING, true, true},
                      RouteCase{"proxy_not_asked_for_goes_direct", SavedProxy::RUNNING, false, false},
                      RouteCase{"silent_proxy_goes_direct", SavedProxy::NOT_ANSWERING, true, false}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return info.param.label; });

TEST_F(HttpDownloadTest, EncryptedFileDecryptsToTheServedBytesUnderTheKeyOfTheSettings) {
  const char keyHex[] = "000102030405060708090a0b0c0d0e0f";
  const char ivHex[] = "f0e0d0c0b0a090807060504030201000";
  options_->setOptionString(DefaultQvpEncryptedStream::KEY_OPTION, keyHex, false);
  options_->setOptionString(DefaultQvpEncryptedStream::IV_OPTION, ivHex, false);
  serve("/policy.bin", binaryBody());
  const std::string destination = root_.path("/data/policy.bin");

  ASSERT_TRUE(qvp::downloadFile(peer_->url("/policy.bin"), destination, options_.get(), 30, false, true));

  const std::string stored = contentOf(destination);
  EXPECT_EQ(0u, stored.size() % 16);
  EXPECT_EQ(std::string::npos, stored.find(binaryBody().substr(0, 32)));
  DefaultQvpEncryptedStream::Key key;
  ASSERT_TRUE(DefaultQvpEncryptedStream::keyFromText(keyHex, ivHex, key));
  std::ifstream file(destination, std::ios::binary);
  DefaultQvpEncryptedStream decrypted(file, key);
  std::ostringstream plain;
  plain << decrypted.rdbuf();
  EXPECT_EQ(binaryBody(), plain.str());
}

TEST_F(HttpDownloadTest, RefusedKeyOfTheSettingsStoresNothing) {
  options_->setOptionString(DefaultQvpEncryptedStream::KEY_OPTION, "not a key", false);
  serve("/policy.bin", binaryBody());
  const std::string destination = root_.path("/data/policy.bin");

  EXPECT_FALSE(qvp::downloadFile(peer_->url("/policy.bin"), destination, options_.get(), 30, false, true));

  EXPECT_FALSE(exists(destination));
  EXPECT_EQ(0u, entriesIn(tempFolder_));
}

TEST_F(HttpDownloadTest, ServerOutsideTheTrustedCasIsRefused) {
  options_->setOptionString("ws_cafile", "", false);
  serve("/policy.bin", binaryBody());
  const std::string destination = root_.path("/data/policy.bin");

  EXPECT_FALSE(qvp::downloadFile(peer_->url("/policy.bin"), destination, options_.get(), 30, false, false));

  EXPECT_FALSE(exists(destination));
  EXPECT_TRUE(peer_->requests().empty());
  EXPECT_TRUE(contains(log(), "download package CURL error: 60,"));
}

// Removes folder trees when the test ends, however it ends.
struct FolderRemover {
  std::vector<std::string> folders;
  FolderRemover() = default;
  FolderRemover(const FolderRemover&) = delete;
  FolderRemover& operator=(const FolderRemover&) = delete;
  ~FolderRemover() {
    for (const std::string& folder : folders) qvp_test::removeTree(folder);
  }
};

TEST_F(HttpDownloadTest, DestinationOnAnotherFileSystemIsReachedByMoving) {
  struct stat shm;
  struct stat temp;
  if (stat("/dev/shm", &shm) != 0 || stat(tempFolder_.c_str(), &temp) != 0 || shm.st_dev == temp.st_dev) {
    GTEST_SKIP() << "/dev/shm is missing or on the file system of " << tempFolder_;
  }
  std::string pattern = "/dev/shm/qvp-download-test-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern.data()));
  FolderRemover remover;
  remover.folders.push_back(pattern);
  serve("/policy.bin", binaryBody());
  const std::string destination = pattern + "/policy.bin";

  EXPECT_TRUE(qvp::downloadFile(peer_->url("/policy.bin"), destination, options_.get(), 30, false, false));

  EXPECT_EQ(binaryBody(), contentOf(destination));
  EXPECT_TRUE(filesBelow(tempFolder_).empty());
}

TEST_F(HttpDownloadTest, DestinationThatCannotBeMadeLeavesTheTemporaryFile) {
  serve("/policy.bin", binaryBody());
  const std::string destination = root_.path("/missing-folder/policy.bin");

  EXPECT_FALSE(qvp::downloadFile(peer_->url("/policy.bin"), destination, options_.get(), 30, false, false));

  EXPECT_FALSE(exists(destination));
  const std::vector<std::string> left = filesBelow(tempFolder_);
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(binaryBody(), contentOf(tempFolder_ + "/" + left[0]));
  EXPECT_TRUE(contains(log(), "Failed to move the file to the desired location, error 2, No such file or directory"));
}

// Kit archives are made with python3's zipfile: each argument "name=content"
// becomes a member with mode 0644, and "link:name=target" a symbolic link.
std::string zipArchive(const std::string& path, const std::vector<std::string>& members) {
  const char script[] =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as archive:\n"
      "    for member in sys.argv[2:]:\n"
      "        link = member.startswith('link:')\n"
      "        name, _, content = member[5 if link else 0:].partition('=')\n"
      "        info = zipfile.ZipInfo(name)\n"
      "        info.create_system = 3\n"
      "        info.external_attr = (0o120777 if link else 0o100644) << 16\n"
      "        info.compress_type = zipfile.ZIP_DEFLATED\n"
      "        archive.writestr(info, content)\n";
  std::vector<std::string> arguments = {"-c", script, path};
  arguments.insert(arguments.end(), members.begin(), members.end());
  if (qvp_test::runToEnd("/usr/bin/python3", arguments).exitCode != 0) return "";
  return contentOf(path);
}

const char INFO_PLIST_MEMBER[] = "Tovmira.app/Contents/Info.plist=<plist/>\n";
const char WINDOWS_MEMBER[] = "Tovmira.exe=MZ windows";
const char EXECUTABLE_MEMBER[] = "Tovmira.app/Contents/MacOS/Tovmira=#!/bin/sh\necho tovmira\n";

const std::vector<std::string> WHOLE_KIT = {EXECUTABLE_MEMBER, INFO_PLIST_MEMBER, WINDOWS_MEMBER};
const std::vector<std::string> KIT_WITHOUT_EXECUTABLE = {INFO_PLIST_MEMBER, WINDOWS_MEMBER};

class HttpDownloadKitTest : public HttpDownloadTest {
 protected:
  void SetUp() override {
    HttpDownloadTest::SetUp();
    installFolder_ = root_.path("/Volumes/TOVKEY");
    qvp_test::makeDirectories(installFolder_);
    qvp_test::makeDirectories(root_.path("/usr/bin"));
  }

  // An unzip program that records being run: the daemon unpacks the kit
  // itself, with the reader that checked it, and never runs one.
  void provideUnzip() const {
    root_.writeFile("/usr/bin/unzip", "#!/bin/sh\necho \"$@\" >> '" + unzipCalls() + "'\nexec /usr/bin/unzip \"$@\"\n",
                    0755);
  }
  std::string unzipCalls() const { return root_.path("/unzip.calls"); }

  std::string kit(const std::vector<std::string>& members) const {
    return zipArchive(root_.path("/kit-" + std::to_string(members.size()) + ".zip"), members);
  }

  std::string installFolder_;
};

enum class KitSource { WHOLE, WITHOUT_EXECUTABLE, CORRUPT, NOT_FOUND };

struct KitCase {
  const char* label;
  KitSource source;
  bool unzipPresent;  // an unzip program is there to be run (it never is)
  const char* folderSuffix;
  bool installed;
};

void PrintTo(const KitCase& c, std::ostream* out) { *out << c.label; }

class HttpDownloadKitCaseTest : public HttpDownloadKitTest, public ::testing::WithParamInterface<KitCase> {};

// Whatever happens, nothing of the unpacked kit stays in the temporary folder.
TEST_P(HttpDownloadKitCaseTest, KitIsInstalledOnlyWithItsExecutable) {
  const KitCase& c = GetParam();
  if (c.unzipPresent) provideUnzip();
  std::string archive;
  if (c.source == KitSource::WHOLE) archive = kit(WHOLE_KIT);
  if (c.source == KitSource::WITHOUT_EXECUTABLE) archive = kit(KIT_WITHOUT_EXECUTABLE);
  if (c.source == KitSource::CORRUPT) archive = kit(WHOLE_KIT).substr(0, 60) + "cut short";
  if (c.source != KitSource::NOT_FOUND) {
    ASSERT_FALSE(archive.empty());
    serve("/kit.zip", archive);
  }

  EXPECT_EQ(c.installed,
            qvp::downloadTovmiraFile(peer_->url("/kit.zip"), installFolder_ + c.folderSuffix, options_.get()));

  const std::string executable = installFolder_ + KIT_EXECUTABLE;
  EXPECT_EQ(c.installed, exists(executable));
  if (c.installed) {
    struct stat status;
    ASSERT_EQ(0, lstat(executable.c_str(), &status));
    // Archived with 0644: execute for all is added, nothing else changes.
    EXPECT_EQ(0755u, status.st_mode & 07777u);
    EXPECT_EQ("#!/bin/sh\necho tovmira\n", contentOf(executable));
    EXPECT_EQ("MZ windows", contentOf(installFolder_ + "/Tovmira.exe"));
    EXPECT_EQ("<plist/>\n", contentOf(installFolder_ + "/Tovmira.app/Contents/Info.plist"));
  }
  if (c.source == KitSource::CORRUPT || c.source == KitSource::NOT_FOUND) {
    EXPECT_EQ(0u, entriesIn(installFolder_));
  }
  EXPECT_TRUE(filesBelow(tempFolder_).empty());
  EXPECT_FALSE(exists(unzipCalls()));
}

INSTANTIATE_TEST_SUITE_P(
    HttpDownload, HttpDownloadKitCaseTest,
    ::testing::Values(KitCase{"whole_kit", KitSource::WHOLE, true, "", true},
                      KitCase{"whole_kit_folder_with_slash", KitSource::WHOLE, true, "/", true},
                      KitCase{"kit_without_executable", KitSource::WITHOUT_EXECUTABLE, true, "", false},
                      KitCase{"corrupt_archive", KitSource::CORRUPT, true, "", false},
                      KitCase{"no_archive", KitSource::NOT_FOUND, true, "", false},
                      KitCase{"no_unzip_program", KitSource::WHOLE, false, "", true}),
    [](const ::testing::TestParamInfo<KitCase>& info) { return info.param.label; });

// Where a refused kit's links point: a folder outside, holding a 0644 file with
// the executable's name.
const char OUTSIDE_FOLDER_PLACE[] = "{outside}";
const char OUTSIDE_FILE_CONTENT[] = "not part of the kit\n";

struct RefusedKitCase {
  const char* label;
  // As zipArchive takes them; OUTSIDE_FOLDER_PLACE stands for the outside folder.
  std::vector<std::string> members;
  // The link the refusal names, as a path in the archive.
  const char* refusedMember;
};

void PrintTo(const RefusedKitCase& c, std::ostream* out) { *out << c.label; }

class HttpDownloadRefusedKitTest : public HttpDownloadKitTest, public ::testing::WithParamInterface<RefusedKitCase> {
};

// A link anywhere in the kit could make root copy, or change the mode of, a file
// outside it: the whole kit is refused before anything is installed.
TEST_P(HttpDownloadRefusedKitTest, KitHoldingALinkInstallsNothingAndLeavesTheOutsideAlone) {
  const RefusedKitCase& c = GetParam();
  provideUnzip();
  const std::string outside = root_.path("/outside");
  root_.writeFile("/outside/Tovmira", OUTSIDE_FILE_CONTENT, 0644);
  std::vector<std::string> members;
  for (std::string member : c.members) {
    const size_t place = member.find(OUTSIDE_FOLDER_PLACE);
    if (place != std::string::npos) member.replace(place, strlen(OUTSIDE_FOLDER_PLACE), outside);
    members.push_back(member);
  }
  const std::string archive = kit(members);
  ASSERT_FALSE(archive.empty());
  serve("/kit.zip", archive);

  EXPECT_FALSE(qvp::downloadTovmiraFile(peer_->url("/kit.zip"), installFolder_, options_.get()));

  EXPECT_EQ(0u, entriesIn(installFolder_));
  struct stat status;
  ASSERT_EQ(0, lstat((outside + "/Tovmira").c_str(), &status));
  EXPECT_EQ(0644u, status.st_mode & 07777u);
  EXPECT_EQ(OUTSIDE_FILE_CONTENT, contentOf(outside + "/Tovmira"));
  EXPECT_EQ(std::vector<std::string>{"Tovmira"}, filesBelow(outside));
  EXPECT_TRUE(filesBelow(tempFolder_).empty());
  const std::string refusal = std::string("ERROR  Refused the Tovmira kit: its member ") + c.refusedMember + " is a link";
  EXPECT_TRUE(contains(log(), refusal)) << log();
}

INSTANTIATE_TEST_SUITE_P(
    HttpDownload, HttpDownloadRefusedKitTest,
    ::testing::Values(
        RefusedKitCase{"executable_links_to_an_outside_file",
                       {INFO_PLIST_MEMBER, WINDOWS_MEMBER, "link:Tovmira.app/Contents/MacOS/Tovmira={outside}/Tovmira"},
                       "Tovmira.app/Contents/MacOS/Tovmira"},
        RefusedKitCase{"folder_of_the_executable_links_to_an_outside_folder",
                       {INFO_PLIST_MEMBER, WINDOWS_MEMBER, "link:Tovmira.app/Contents/MacOS={outside}"},
                       "Tovmira.app/Contents/MacOS"},
        RefusedKitCase{"link_deep_in_the_application",
                       {EXECUTABLE_MEMBER, INFO_PLIST_MEMBER, WINDOWS_MEMBER,
                        "link:Tovmira.app/Contents/Resources/icon.icns={outside}/Tovmira"},
                       "Tovmira.app/Contents/Resources/icon.icns"},
        RefusedKitCase{"windows_member_is_a_link",
                       {EXECUTABLE_MEMBER, INFO_PLIST_MEMBER, "link:Tovmira.exe={outside}/Tovmira"},
                       "Tovmira.exe"},
        RefusedKitCase{"link_beside_the_members",
                       {EXECUTABLE_MEMBER, INFO_PLIST_MEMBER, WINDOWS_MEMBER, "link:Extras={outside}"},
                       "Extras"}),
    [](const ::testing::TestParamInfo<RefusedKitCase>& info) { return info.param.label; });

// Two archives one after the other: libzip reads the first, unzip the second
// (a 50 MiB member and another executable). What is installed is what the
// check read and counted, not what an unzip program would unpack.
TEST_F(HttpDownloadKitTest, AKitThatIsTwoArchivesInstallsTheOneTheCheckRead) {
  provideUnzip();
  const std::string first = kit(WHOLE_KIT);
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as archive:\n"
      "    archive.writestr('Tovmira.app/Contents/MacOS/Tovmira', '#!/bin/sh\\necho other\\n')\n"
      "    archive.writestr('Tovmira.exe', bytes(50 << 20))\n";
  const std::string second = root_.path("/second.zip");
  ASSERT_EQ(0, qvp_test::runToEnd("/usr/bin/python3", {"-c", script, second}, 60000).exitCode);
  ASSERT_FALSE(first.empty());
  const std::string both = first + contentOf(second);
  // What unzip makes of it: the second archive.
  root_.writeFile("/both.zip", both);
  const std::string unzipped =
      qvp_test::runToEnd("/usr/bin/unzip", {"-p", root_.path("/both.zip"), "Tovmira.app/Contents/MacOS/Tovmira"})
          .output;
  EXPECT_NE(std::string::npos, unzipped.find("echo other")) << unzipped;
  serve("/kit.zip", both);

  EXPECT_TRUE(qvp::downloadTovmiraFile(peer_->url("/kit.zip"), installFolder_, options_.get()));

  EXPECT_EQ("#!/bin/sh\necho tovmira\n", contentOf(installFolder_ + KIT_EXECUTABLE));
  EXPECT_EQ("MZ windows", contentOf(installFolder_ + "/Tovmira.exe"));
  EXPECT_TRUE(filesBelow(tempFolder_).empty());
  EXPECT_FALSE(exists(unzipCalls()));
}

// A "Tovmira.app" that someone else left in a shared temporary folder must never
// be taken for the kit's.
TEST_F(HttpDownloadKitTest, ApplicationPlantedInSharedTemporaryFoldersIsNeverInstalled) {
  provideUnzip();
  FolderRemover planted;
  for (const std::string& shared : {std::string("/tmp"), root_.path("/tmp")}) {
    const std::string app = shared + "/Tovmira.app";
    if (exists(app)) continue;
    qvp_test::makeDirectories(app + "/Contents/MacOS");
    std::ofstream(app + "/Contents/MacOS/Tovmira") << "planted";
    planted.folders.push_back(app);
  }
  serve("/kit.zip", kit(KIT_WITHOUT_EXECUTABLE));

  EXPECT_FALSE(qvp::downloadTovmiraFile(peer_->url("/kit.zip"), installFolder_, options_.get()));

  EXPECT_FALSE(exists(installFolder_ + "/Tovmira.app/Contents/MacOS"));
  for (const std::string& app : planted.folders) EXPECT_TRUE(exists(app + "/Contents/MacOS/Tovmira"));
}

}  // namespace
