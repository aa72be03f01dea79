#include "src/util/OptionsStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/util/AppKey.h"
#include "src/util/StringUtils.h"
#include "support/EnvironmentSetting.h"
#include "support/TempRoot.h"
#include "support/TextPatterns.h"

namespace {

using qvp::OptionsStore;
using qvp_test::TempRoot;

const char SETTINGS_FILE[] = "/private/etc/qvp/options.ini";
const char SETTINGS_FOLDER[] = "/private/etc/qvp/";
// "-----BEGIN CERTIFICATE-----\nPEM\n" in one line of base64.
const char CERTIFICATE_BASE64[] = "LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tClBFTQo=";
const char CERTIFICATE_TEXT[] = "-----BEGIN CERTIFICATE-----\nPEM\n";

std::string option(const OptionsStore& store, const char* key) {
  std::string value;
  store.getOptionString(key, value, "<absent>");
  return value;
}

mode_t fileMode(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Names in the settings folder other than the settings file and certificates,
// such as temporary files left behind.
std::vector<std::string> strayFiles(const TempRoot& root) {
  std::vector<std::string> stray;
  for (const auto& entry : std::filesystem::directory_iterator(root.path(SETTINGS_FOLDER))) {
    const std::string name = entry.path().filename();
    if (name != "options.ini" && name.rfind("cert.", 0) != 0) stray.push_back(name);
  }
  return stray;
}

// Runs `body` in a child process; returns its exit code (77 when the child could
// not be set up). With `unprivileged`, the child runs as an ordinary user so file
// permissions apply to it even when the tests run as root.
int runInChild(const TempRoot& root, bool unprivileged, const std::function<int()>& body) {
  const uid_t nobody = 65534;
  if (unprivileged && geteuid() == 0) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.dir())) {
      lchown(entry.path().c_str(), nobody, nobody);
    }
    lchown(root.dir().c_str(), nobody, nobody);
  }
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (unprivileged && geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(77);
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(OptionsStore, FirstStartCreatesFolderAndPrivateEmptyFile) {
  TempRoot root;
  root.enableLog();
  OptionsStore store;
  ASSERT_TRUE(root.exists(SETTINGS_FILE));
  EXPECT_EQ(root.readFile(SETTINGS_FILE), "");
  EXPECT_EQ(fileMode(root.path(SETTINGS_FILE)), 0600u);
  EXPECT_TRUE(std::filesystem::is_directory(root.path(SETTINGS_FOLDER)));
  const std::string log = root.logText();
  EXPECT_NE(log.find("INFO   Using settings folder base: " + root.path(SETTINGS_FOLDER) + " ["), std::string::npos)
      << log;
  EXPECT_NE(log.find("WARN   options.ini file not found. ["), std::string::npos) << log;
  EXPECT_NE(log.find("DEBUG  Loaded 0 options ["), std::string::npos) << log;
}

TEST(OptionsStore, FirstStartUnderACommonUmaskKeepsFolderAndFileOwnerOnly) {
  TempRoot root;
  qvp_test::UmaskSetting mask(022);
  OptionsStore store;
  EXPECT_EQ(fileMode(root.path(SETTINGS_FOLDER)), 0700u);
  EXPECT_EQ(fileMode(root.path(SETTINGS_FILE)), 0600u);
  // The folders above stay open to everyone: only the settings folder is private.
  EXPECT_EQ(fileMode(root.path("/private/etc")), 0755u);
}

TEST(OptionsStore, StartMakesAWiderFolderAndItsFilesOwnerOnly) {
  const struct {
    mode_t folder;
    mode_t file;
  } cases[] = {{0755, 0644}, {0775, 0664}, {0777, 0666}, {0711, 0640}, {0700, 0600}};
  for (const auto& c : cases) {
    TempRoot root;
    root.enableLog();
    const std::string certificate = root.path(SETTINGS_FOLDER) + "cert.1a2b.pem";
    root.writeFile(SETTINGS_FILE, "ws_certpath=" + certificate + "\n", c.file);
    root.writeFile("/private/etc/qvp/cert.1a2b.pem", CERTIFICATE_TEXT, c.file);
    ASSERT_EQ(chmod(root.path(SETTINGS_FOLDER).c_str(), c.folder), 0);

    OptionsStore store;
    EXPECT_EQ(fileMode(root.path(SETTINGS_FOLDER)), 0700u) << std::oct << c.folder;
    EXPECT_EQ(fileMode(root.path(SETTINGS_FILE)), 0600u) << std::oct << c.file;
    EXPECT_EQ(fileMode(certificate), 0600u) << std::oct << c.file;
    EXPECT_EQ(option(store, "ws_certpath"), certificate);
    EXPECT_EQ(root.readFile("/private/etc/qvp/cert.1a2b.pem"), CERTIFICATE_TEXT);
    const std::string log = root.logText();
    char folderLine[32];
    snprintf(folderLine, sizeof(folderLine), "(mode was 0%o) [", static_cast<unsigned>(c.folder));
    char fileLine[32];
    snprintf(fileLine, sizeof(fileLine), "(mode was 0%o) [", static_cast<unsigned>(c.file));
    const std::string folderName = root.path(SETTINGS_FOLDER);
    EXPECT_EQ(log.find("INFO   Made private: " + folderName + " " + folderLine) != std::string::npos,
              c.folder != 0700)
        << log;
    EXPECT_EQ(log.find("INFO   Made private: " + root.path(SETTINGS_FILE) + " " + fileLine) != std::string::npos,
              c.file != 0600)
        << log;
    EXPECT_EQ(log.find("INFO   Made private: " + certificate + " " + fileLine) != std::string::npos, c.file != 0600)
        << log;
  }
}

TEST(OptionsStore, StartLeavesFilesOutsideTheFolderAndLinksAsTheyAre) {
  TempRoot root;
  root.enableLog();
  // The settings can name any file as the certificate: only one of ours is changed.
  root.writeFile("/elsewhere/cert.pem", CERTIFICATE_TEXT, 0644);
  root.writeFile("/private/etc/qvp/sub/cert.pem", CERTIFICATE_TEXT, 0644);
  root.writeFile("/target", "", 0644);
  qvp_test::makeDirectories(root.path(SETTINGS_FOLDER));
  ASSERT_EQ(symlink(root.path("/target").c_str(), root.path("/private/etc/qvp/cert.link.pem").c_str()), 0);
  const std::string named[] = {root.path("/elsewhere/cert.pem"), root.path("/private/etc/qvp/sub/cert.pem"),
                               root.path("/private/etc/qvp/cert.link.pem")};
  for (const std::string& certificate : named) {
    root.writeFile(SETTINGS_FILE, "ws_certpath=" + certificate + "\n", 0600);
    OptionsStore store;
    EXPECT_EQ(option(store, "ws_certpath"), certificate);
  }
  EXPECT_EQ(fileMode(root.path("/elsewhere/cert.pem")), 0644u);
  EXPECT_EQ(fileMode(root.path("/private/etc/qvp/sub/cert.pem")), 0644u);
  EXPECT_EQ(fileMode(root.path("/target")), 0644u);
  EXPECT_NE(root.logText().find("ERROR  Failed to make private: " + root.path("/private/etc/qvp/cert.link.pem") +
                                ", errno: 40,"),
            std::string::npos)
      << root.logText();
}

TEST(OptionsStore, SettingsFolderThatIsALinkIsLeftAsItIsAndLogged) {
  TempRoot root;
  root.enableLog();
  qvp_test::makeDirectories(root.path("/elsewhere"));
  ASSERT_EQ(chmod(root.path("/elsewhere").c_str(), 0755), 0);
  qvp_test::makeDirectories(root.path("/private/etc"));
  ASSERT_EQ(symlink(root.path("/elsewhere").c_str(), root.path("/private/etc/qvp").c_str()), 0);
  OptionsStore store;
  EXPECT_EQ(fileMode(root.path("/elsewhere")), 0755u);
  EXPECT_NE(root.logText().find("ERROR  Failed to make private: " + root.path(SETTINGS_FOLDER) + ", errno: 40,"),
            std::string::npos)
      << root.logText();
}

TEST(OptionsStore, FolderThatCannotBeCreatedLeavesStoreEmpty) {
  TempRoot root;
  root.enableLog();
  root.writeFile("/private/etc", "a file where the folder belongs");
  OptionsStore store;
  EXPECT_FALSE(store.initialize());
  EXPECT_EQ(option(store, "a"), "<absent>");
  const std::string log = root.logText();
  EXPECT_NE(log.find("ERROR  Failed to create base directory: Not a directory, errno: 20 ["), std::string::npos)
      << log;
}

TEST(OptionsStore, UnreadableFileStartsEmpty) {
  TempRoot root;
  root.enableLog();
  qvp_test::makeDirectories(root.path(SETTINGS_FOLDER));
  // A link to itself can neither be read nor created, even by root.
  ASSERT_EQ(symlink("options.ini", root.path(SETTINGS_FILE).c_str()), 0);
  OptionsStore store;
  EXPECT_EQ(store.load(), 0);
  EXPECT_NE(root.logText().find("ERROR  Could not open options file for reading ["), std::string::npos);
}

TEST(OptionsStore, LoadsTheLineRulesExample) {
  TempRoot root;
  root.writeFile(SETTINGS_FILE, "a = 1\n\nb=2\n\n#c=3\nd\n=e\na=4\n");
  OptionsStore store;
  EXPECT_EQ(option(store, "a"), "4");
  EXPECT_EQ(option(store, "b"), "2");
  EXPECT_EQ(option(store, ""), "e");
  EXPECT_EQ(option(store, "#c"), "<absent>");
  EXPECT_EQ(option(store, "d"), "<absent>");
  EXPECT_EQ(store.load(), 4);
}

TEST(OptionsStore, LoadTrimsWhiteSpaceAndKeepsEverythingAfterTheFirstEquals) {
  const struct {
    const char* line;
    const char* key;
    const char* value;
  } cases[] = {
      {"url=http://host/?a=1&b=2", "url", "http://host/?a=1&b=2"},
      {"  k  =  v = w \r", "k", "v = w"},
      {"\tempty=", "empty", ""},
      {"eq==", "eq", "="},
  };
  for (const auto& c : cases) {
    TempRoot root;
    root.writeFile(SETTINGS_FILE, std::string(c.line) + "\n");
    OptionsStore store;
    EXPECT_EQ(option(store, c.key), c.value) << c.line;
  }
}

TEST(OptionsStore, LoadAddsToWhatIsInMemory) {
  TempRoot root;
  root.writeFile(SETTINGS_FILE, "a=1\n");
  OptionsStore store;
  store.setOptionString("b", "2", false);
  root.writeFile(SETTINGS_FILE, "a=3\nc=4\n");
  EXPECT_EQ(store.load(), 2);
  EXPECT_EQ(option(store, "a"), "3");
  EXPECT_EQ(option(store, "b"), "2");
  EXPECT_EQ(option(store, "c"), "4");
}

TEST(OptionsStore, CommitWritesNonVolatileKeysInMapOrderOnly) {
  TempRoot root;
  root.writeFile(SETTINGS_FILE, "z=1\n# a comment\n\nnot a setting\na=2\n");
  OptionsStore store;
  store.setOptionString("m", "3", false);
  store.setVolatileOption("state", "on");
  ASSERT_TRUE(store.commit());
  EXPECT_EQ(root.readFile(SETTINGS_FILE), "a=2\nm=3\nz=1\n");
  EXPECT_EQ(fileMode(root.path(SETTINGS_FILE)), 0600u);
  EXPECT_TRUE(strayFiles(root).empty());
}

TEST(OptionsStore, CommitReplacesAWiderFileModeWithOwnerOnly) {
  TempRoot root;
  root.writeFile(SETTINGS_FILE, "a=1\n", 0644);
  OptionsStore store;
  store.setOptionString("a", "2", true);
  EXPECT_EQ(fileMode(root.path(SETTINGS_FILE)), 0600u);
}

TEST(OptionsStore, CommitWithoutChangesWritesNothing) {
  TempRoot root;
  root.writeFile(SETTINGS_FILE, "a=1\n");
  OptionsStore store;
  root.writeFile(SETTINGS_FILE, "changed behind the store\n");
  EXPECT_TRUE(store.commit());
  EXPECT_EQ(root.readFile(SETTINGS_FILE), "changed behind the store\n");
}

TEST(OptionsStore, VolatileKeysAreNeverSavedAndLeaveDirtyAlone) {
  TempRoot root;
  OptionsStore store;
  EXPECT_TRUE(store.setVolatileOption("computer_name", "mac-1"));
  root.writeFile(SETTINGS_FILE, "outside=1\n");
  EXPECT_TRUE(store.commit());
  EXPECT_EQ(root.readFile(SETTINGS_FILE), "outside=1\n") << "a volatile key made the store dirty";

  store.setOptionString("kept", "1", false);
  store.setVolatileOption("computer_name", "mac-2");
  EXPECT_TRUE(store.commit());
  EXPECT_EQ(root.readFile(SETTINGS_FILE), "kept=1\n") << "a volatile key cleared a pending save";

  std::string value;
  EXPECT_TRUE(store.getVolatileOption("computer_name", value, ""));
  EXPECT_EQ(value, "mac-2");
  EXPECT_EQ(option(store, "#v:computer_name"), "mac-2");
  EXPECT_FALSE(store.getVolatileOption("absent", value, "dflt"));
  EXPECT_EQ(value, "dflt");
}

TEST(OptionsStore, VolatileKeysAreNotReadFromTheFile) {
  TempRoot root;
  root.writeFile(SETTINGS_FILE, "#v:computer_name=from-file\n");
  OptionsStore store;
  std::string value;
  EXPECT_FALSE(store.getVolatileOption("computer_name", value, ""));
}

TEST(OptionsStore, SettingTheSameValueReturnsFalseButStillSaves) {
  TempRoot root;
  OptionsStore store;
  EXPECT_TRUE(store.setOptionString("a", "1", true));
  root.writeFile(SETTINGS_FILE, "stale\n");
  EXPECT_FALSE(store.setOptionString("a", "1", false));
  EXPECT_TRUE(store.commit());
  EXPECT_EQ(root.readFile(SETTINGS_FILE), "a=1\n");

  root.writeFile(SETTINGS_FILE, "stale\n");
  EXPECT_FALSE(store.setOptionString("a", "1", true));
  EXPECT_EQ(root.readFile(SETTINGS_FILE), "a=1\n");
}

TEST(OptionsStore, GetOptionStringReportsPresence) {
  TempRoot root;
  OptionsStore store;
  std::string value = "before";
  EXPECT_FALSE(store.getOptionString("a", value, "dflt"));
  EXPECT_EQ(value, "dflt");
  EXPECT_TRUE(store.setOptionString("a", "", false));
  EXPECT_TRUE(store.getOptionString("a", value, "dflt"));
  EXPECT_EQ(value, "");
}

TEST(OptionsStore, IntegerGetters) {
  const struct {
    const char* stored;  // null: absent
    int value;
    bool present;
  } cases[] = {
      {"42", 42, true}, {"-5", 10, true}, {"abc", 0, true}, {"7x", 7, true}, {"", 0, true}, {nullptr, 10, false},
  };
  for (const auto& c : cases) {
    TempRoot root;
    OptionsStore store;
    if (c.stored != nullptr) store.setOptionString("n", c.stored, false);
    int value = -1;
    EXPECT_EQ(store.getOptionPositiveInt("n", value, 10), c.present) << (c.stored ? c.stored : "absent");
    EXPECT_EQ(value, c.value) << (c.stored ? c.stored : "absent");
  }

  TempRoot root;
  OptionsStore store;
  EXPECT_EQ(store.getOptionInt("n", 9), 9);
  store.setOptionString("n", "abc", false);
  EXPECT_EQ(store.getOptionInt("n", 9), 0);
  EXPECT_TRUE(store.setOptionInt("n", -12, false));
  EXPECT_EQ(option(store, "n"), "-12");
  EXPECT_EQ(store.getOptionInt("n", 9), -12);
}

TEST(OptionsStore, CheckOptionChangedSavesOnlyChanges) {
  TempRoot root;
  OptionsStore store;
  EXPECT_FALSE(store.checkOptionChanged("a", ""));
  EXPECT_EQ(option(store, "a"), "<absent>");

  EXPECT_TRUE(store.checkOptionChanged("a", "1"));
  EXPECT_EQ(root.readFile(SETTINGS_FILE), "a=1\n");
  EXPECT_FALSE(store.checkOptionChanged("a", "1"));
  EXPECT_TRUE(store.checkOptionChanged("a", ""));
  EXPECT_EQ(root.readFile(SETTINGS_FILE), "a=\n");
}

TEST(OptionsStore, RemoveOption) {
  TempRoot root;
  root.writeFile(SETTINGS_FILE, "a=1\nb=2\n");
  OptionsStore store;
  EXPECT_FALSE(store.removeOption("absent", false));
  EXPECT_TRUE(store.removeOption("a", false));
  EXPECT_EQ(option(store, "a"), "<absent>");
  EXPECT_EQ(root.readFile(SETTINGS_FILE), "a=1\nb=2\n");
  EXPECT_FALSE(store.removeOption("a", true));
  EXPECT_EQ(root.readFile(SETTINGS_FILE), "b=2\n");
}

TEST(OptionsStore, RemoveOptionsMatchingErasesOnlyThePrefix) {
  TempRoot root;
  root.writeFile(SETTINGS_FILE, "tv=0\ntv.=1\ntv.a=2\ntv.b.c=3\ntva=4\natv.x=5\nTV.y=6\n");
  OptionsStore store;
  EXPECT_EQ(store.removeOptionsMatching("tv.", false), 3u);
  EXPECT_EQ(store.removeOptionsMatching("tv.", true), 0u);
  EXPECT_EQ(root.readFile(SETTINGS_FILE), "TV.y=6\natv.x=5\ntv=0\ntva=4\n");
}

TEST(OptionsStore, LineBreaksInAValueCannotAddSettings) {
  TempRoot root;
  {
    OptionsStore store;
    store.setOptionString("note", "x\nws_server=elsewhere\r", false);
    store.setOptionString("key\ndb_path", "/tmp/other.s3db", true);
  }
  OptionsStore reloaded;
  EXPECT_EQ(option(reloaded, "note"), "x ws_server=elsewhere");
  EXPECT_EQ(option(reloaded, "key db_path"), "/tmp/other.s3db");
  EXPECT_EQ(option(reloaded, "ws_server"), "<absent>");
  EXPECT_EQ(option(reloaded, "db_path"), "<absent>");
}

TEST(OptionsStore, DestructorSavesPendingChanges) {
  TempRoot root;
  root.enableLog();
  {
    OptionsStore store;
    store.setOptionString("a", "1", false);
    store.setVolatileOption("v", "2");
  }
  EXPECT_EQ(root.readFile(SETTINGS_FILE), "a=1\n");
  const std::string log = root.logText();
  EXPECT_NE(log.find("DEBUG  Destroying the options store. ["), std::string::npos) << log;
  EXPECT_NE(log.find("DEBUG  Saved 2 options ["), std::string::npos) << log;
}

TEST(OptionsStore, ChangesAreLoggedExceptLastConnected) {
  TempRoot root;
  root.enableLog();
  OptionsStore store;
  store.setOptionString("ws_server", "srv.example", false);
  store.setOptionString("ws_server", "srv.example", false);
  store.setOptionString("last_connected", "12345", false);
  store.setVolatileOption("is_outside_hours", "1");
  const std::string log = root.logText();
  const std::string line = "DEBUG  Option: ws_server changed to: srv.example [";
  const size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "an unchanged value was logged";
  EXPECT_EQ(log.find("last_connected"), std::string::npos) << log;
  EXPECT_NE(log.find("Option: #v:is_outside_hours changed to: 1 ["), std::string::npos) << log;
}

TEST(OptionsStore, CredentialsNeverReachTheLog) {
  TempRoot root;
  root.enableLog();
  {
    OptionsStore store;
    store.setOptionString("ws_certpass", "pass-in-clear", false);
    store.setOptionString("proxy_info", "proxy:8080:user:encrypted", false);
    store.setSecretOption("my.secret", "secret-in-clear", nullptr, false);
    store.setSecretOption("sdr_fk", "file-key", "engine", false);
    store.setOptionString("otp_tag_key", "tag-key-in-clear", false);
  }
  const std::string log = root.logText();
  for (const char* key : {"ws_certpass", "proxy_info", "my.secret", "sdr_fk", "otp_tag_key"}) {
    EXPECT_NE(log.find(std::string("Option: ") + key + " changed to: *** ["), std::string::npos) << key << "\n" << log;
  }
  for (const char* clear : {"pass-in-clear", "proxy:8080", "secret-in-clear", "file-key", "tag-key-in-clear"}) {
    EXPECT_EQ(log.find(clear), std::string::npos) << clear;
  }
}

TEST(OptionsStore, SecretValueRoundTripsAndIsNotStoredInClear) {
  TempRoot root;
  const struct {
    const char* key;
    const char* value;
    const char* context;
  } cases[] = {
      {"ftp.credentials", "user:password", nullptr},
      {"sdr_fk", "0123456789abcdef0123456789abcdef", "engine-context"},
      {"empty", "", nullptr},
      {"long", "a text much longer than one AES block of sixteen bytes", ""},
  };
  {
    OptionsStore store;
    for (const auto& c : cases) {
      EXPECT_TRUE(store.setSecretOption(c.key, c.value, c.context, false)) << c.key;
      const std::string stored = option(store, c.key);
      EXPECT_FALSE(stored.empty()) << c.key;
      EXPECT_EQ(stored.find('\n'), std::string::npos) << c.key;
      if (*c.value != '\0') {
        EXPECT_EQ(stored.find(c.value), std::string::npos) << c.key;
      }
    }
    EXPECT_TRUE(store.commit());
  }
  OptionsStore reloaded;
  for (const auto& c : cases) {
    std::string value = "previous";
    EXPECT_TRUE(reloaded.getSecretOption(c.key, value, c.context)) << c.key;
    EXPECT_EQ(value, c.value) << c.key;
  }
  EXPECT_EQ(root.readFile(SETTINGS_FILE).find("user:password"), std::string::npos);
}

TEST(OptionsStore, SecretValueReturnsWhetherItChanged) {
  TempRoot root;
  OptionsStore store;
  EXPECT_TRUE(store.setSecretOption("s", "one", nullptr, false));
  EXPECT_FALSE(store.setSecretOption("s", "one", nullptr, false));
  EXPECT_TRUE(store.setSecretOption("s", "two", nullptr, false));
  EXPECT_TRUE(store.setSecretOption("s", "two", "other", false));
}

TEST(OptionsStore, SecretValueThatDoesNotDecryptReadsAsAbsent) {
  TempRoot root;
  root.enableLog();
  OptionsStore store;
  store.setSecretOption("s", "the secret", "context-a", false);
  const struct {
    const char* what;
    std::function<void()> prepare;
    const char* context;
  } cases[] = {
      {"another context", [] {}, "context-b"},
      {"null context for a value written under one", [] {}, nullptr},
      {"absent key", [&] { store.removeOption("s", false); }, "context-a"},
      {"value in clear", [&] { store.setOptionString("s", "the secret", false); }, "context-a"},
      {"not base64", [&] { store.setOptionString("s", "%%%%", false); }, "context-a"},
      {"truncated", [&] {
         store.setSecretOption("s", "the secret", "context-a", false);
         store.setOptionString("s", option(store, "s").substr(0, 12).c_str(), false);
       },
       "context-a"},
  };
  for (const auto& c : cases) {
    c.prepare();
    std::string value = "previous";
    EXPECT_FALSE(store.getSecretOption("s", value, c.context)) << c.what;
    EXPECT_EQ(value, "") << c.what;
  }
  EXPECT_EQ(root.logText().find("the secret"), std::string::npos);
}

TEST(OptionsStore, SecretKeyMaterialComesFromSettingsWithTheBuiltInAsDefault) {
  TempRoot root;
  OptionsStore store;
  store.setSecretOption("s", "value", nullptr, false);
  const std::string withBuiltIn = option(store, "s");

  std::string builtInSeed;
  qvp::str::hexEncode(qvp::APP_KEY_BUILT_IN_SEED, qvp::APP_KEY_SEED_LENGTH, builtInSeed);
  store.setOptionString(OptionsStore::SECRET_KEY_SEED_OPTION, builtInSeed.c_str(), false);
  store.setSecretOption("s", "value", nullptr, false);
  EXPECT_EQ(option(store, "s"), withBuiltIn) << "the default is not the built-in material";

  const std::string otherSeed(2 * qvp::APP_KEY_SEED_LENGTH, 'a');
  store.setOptionString(OptionsStore::SECRET_KEY_SEED_OPTION, otherSeed.c_str(), false);
  std::string value;
  EXPECT_FALSE(store.getSecretOption("s", value, nullptr));
  store.setSecretOption("s", "value", nullptr, false);
  EXPECT_NE(option(store, "s"), withBuiltIn);
  EXPECT_TRUE(store.getSecretOption("s", value, nullptr));
  EXPECT_EQ(value, "value");

  store.setOptionString(OptionsStore::SECRET_IV_OPTION, "00112233445566778899aabbccddeeff", false);
  EXPECT_FALSE(store.getSecretOption("s", value, nullptr));
  store.setSecretOption("s", "value", nullptr, false);
  EXPECT_TRUE(store.getSecretOption("s", value, nullptr));
  EXPECT_EQ(value, "value");
}

TEST(OptionsStore, InvalidSecretKeyMaterialRefusesSecrets) {
  const struct {
    const char* key;
    const char* value;
  } cases[] = {
      {OptionsStore::SECRET_KEY_SEED_OPTION, "abcd"},
      {OptionsStore::SECRET_KEY_SEED_OPTION, ""},
      {OptionsStore::SECRET_IV_OPTION, "00112233445566778899aabbccddeeXX"},
      {OptionsStore::SECRET_IV_OPTION, "00112233445566778899aabbccddeeff00"},
  };
  for (const auto& c : cases) {
    TempRoot root;
    root.enableLog();
    OptionsStore store;
    store.setSecretOption("s", "value", nullptr, false);
    store.setOptionString(c.key, c.value, false);
    std::string value;
    EXPECT_FALSE(store.getSecretOption("s", value, nullptr)) << c.key << "=" << c.value;
    EXPECT_FALSE(store.setSecretOption("t", "value", nullptr, false)) << c.key << "=" << c.value;
    EXPECT_EQ(option(store, "t"), "<absent>");
    EXPECT_NE(root.logText().find(std::string("ERROR  Invalid key material in setting: ") + c.key), std::string::npos);
  }
}

TEST(OptionsStore, SettingsFolderAndDatabasePathAreBelowThePlatformRoot) {
  TempRoot root;
  OptionsStore store;
  std::string folder;
  EXPECT_TRUE(store.getSettingsBase(folder));
  EXPECT_EQ(folder, root.path(SETTINGS_FOLDER));

  std::string path;
  EXPECT_TRUE(store.getDatabasePath(path));
  EXPECT_EQ(path, root.path("/private/etc/qvp/rights.s3db"));
  EXPECT_EQ(option(store, "db_path"), path);
  EXPECT_EQ(store.getDatabasePath(false), path);
  EXPECT_EQ(store.getDatabasePath(true), root.path("/private/etc/qvp"));
  // Stored without saving.
  EXPECT_EQ(root.readFile(SETTINGS_FILE), "");
}

TEST(OptionsStore, DatabasePathFromTheSettings) {
  const struct {
    const char* stored;
    const char* path;
    const char* folder;
  } cases[] = {
      {"/data/agent/main.s3db", "/data/agent/main.s3db", "/data/agent"},
      {"/main.s3db", "/main.s3db", ""},
      {"relative.s3db", "relative.s3db", "relative.s3db"},
  };
  for (const auto& c : cases) {
    TempRoot root;
    root.writeFile(SETTINGS_FILE, std::string("db_path=") + c.stored + "\n");
    OptionsStore store;
    EXPECT_EQ(store.getDatabasePath(false), c.path) << c.stored;
    EXPECT_EQ(store.getDatabasePath(true), c.folder) << c.stored;
  }

  TempRoot root;
  root.writeFile(SETTINGS_FILE, "db_path=\n");
  OptionsStore store;
  EXPECT_EQ(store.getDatabasePath(false), root.path("/private/etc/qvp/rights.s3db"));
}

TEST(OptionsStore, StoresTheCertificateInAPrivateNewFile) {
  TempRoot root;
  OptionsStore store;
  EXPECT_FALSE(store.certificateExists());
  ASSERT_TRUE(store.storeCertificate(CERTIFICATE_BASE64, "pass phrase"));

  const std::string path = option(store, "ws_certpath");
  const std::string name("^" + root.path(SETTINGS_FOLDER) + R"(cert\.[0-9a-f]+\.pem$)");
  EXPECT_TRUE(qvp_test::matchesPattern(path, name)) << path;
  EXPECT_EQ(root.readFile(path.substr(root.dir().size())), CERTIFICATE_TEXT);
  EXPECT_EQ(fileMode(path), 0600u);
  EXPECT_NE(option(store, "ws_certpass"), "pass phrase");
  EXPECT_TRUE(store.certificateExists());

  std::string certificatePath;
  std::string passPhrase;
  EXPECT_TRUE(store.getCertificate(certificatePath, passPhrase));
  EXPECT_EQ(certificatePath, path);
  EXPECT_EQ(passPhrase, "pass phrase");
  // Recorded without saving.
  EXPECT_EQ(root.readFile(SETTINGS_FILE), "");
}

// A settings file written before the pass phrase was encrypted keeps its
// certificate; the pass phrase is encrypted from the next save on, and a file
// already holding it encrypted reads as it is.
TEST(OptionsStore, CertificatePassPhraseStoredInClearStillReadsAndIsEncryptedAtTheNextCommit) {
  TempRoot root;
  root.enableLog();
  const std::string certificate = root.path(SETTINGS_FOLDER) + "cert.1.pem";
  root.writeFile(std::string(SETTINGS_FOLDER) + "cert.1.pem", CERTIFICATE_TEXT, 0600);
  root.writeFile(SETTINGS_FILE, "ws_certpath=" + certificate + "\nws_certpass=clear phrase\nws_port=443\n", 0600);

  std::string encryptedFile;
  {
    OptionsStore store;
    std::string path;
    std::string passPhrase;
    EXPECT_TRUE(store.getCertificate(path, passPhrase));
    EXPECT_EQ(path, certificate);
    EXPECT_EQ(passPhrase, "clear phrase");
    EXPECT_TRUE(store.certificateExists());
    EXPECT_TRUE(qvp_test::containsPattern(root.logText(),
                                          "INFO .*Stored certificate pass phrase was not encrypted; encrypting it"))
        << root.logText();
    EXPECT_NE(root.readFile(SETTINGS_FILE).find("ws_certpass=clear phrase\n"), std::string::npos)
        << "nothing is written before the commit";
    ASSERT_TRUE(store.commit());
    encryptedFile = root.readFile(SETTINGS_FILE);
  }
  EXPECT_EQ(encryptedFile.find("clear phrase"), std::string::npos) << encryptedFile;
  EXPECT_NE(encryptedFile.find("ws_certpass="), std::string::npos);
  EXPECT_NE(encryptedFile.find("ws_port=443\n"), std::string::npos);
  EXPECT_EQ(root.logText().find("clear phrase"), std::string::npos) << "the pass phrase never reaches the log";

  root.writeFile("/var/log/qvpclient.log", "");
  OptionsStore reread;
  std::string path;
  std::string passPhrase;
  EXPECT_TRUE(reread.getCertificate(path, passPhrase));
  EXPECT_EQ(passPhrase, "clear phrase");
  EXPECT_EQ(root.logText().find("was not encrypted"), std::string::npos) << "the encrypted form is read as it is";
  EXPECT_EQ(root.logText().find("Failed to decrypt"), std::string::npos);
  EXPECT_TRUE(reread.commit());
  EXPECT_EQ(root.readFile(SETTINGS_FILE), encryptedFile) << "an encrypted pass phrase is not rewritten";
}

TEST(OptionsStore, CertificatesStoredInOneSecondGetDifferentFiles) {
  TempRoot root;
  OptionsStore store;
  std::set<std::string> paths;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(store.storeCertificate(CERTIFICATE_BASE64, "p"));
    paths.insert(option(store, "ws_certpath"));
  }
  EXPECT_EQ(paths.size(), 20u);
  for (const std::string& path : paths) EXPECT_EQ(root.readFile(path.substr(root.dir().size())), CERTIFICATE_TEXT);
}

TEST(OptionsStore, CertificateThatDoesNotDecodeIsRefused) {
  TempRoot root;
  root.enableLog();
  OptionsStore store;
  EXPECT_FALSE(store.storeCertificate("", "p"));
  EXPECT_FALSE(store.storeCertificate("!!!!", "p"));
  EXPECT_EQ(option(store, "ws_certpath"), "<absent>");
  EXPECT_NE(root.logText().find("ERROR  Failed to base64 decode certificate data ["), std::string::npos);
  EXPECT_TRUE(strayFiles(root).empty());
}

TEST(OptionsStore, CertificateExistsNeedsPathPassPhraseAndFile) {
  TempRoot root;
  OptionsStore store;
  ASSERT_TRUE(store.storeCertificate(CERTIFICATE_BASE64, "p"));
  const std::string path = option(store, "ws_certpath");
  const std::string pass = option(store, "ws_certpass");

  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"no path", [&] { store.removeOption("ws_certpath", false); }},
      {"no pass phrase", [&] { store.removeOption("ws_certpass", false); }},
      {"empty pass phrase", [&] { store.setSecretOption("ws_certpass", "", nullptr, false); }},
      {"pass phrase in clear", [&] { store.setOptionString("ws_certpass", "p", false); }},
      {"no file", [&] { store.setOptionString("ws_certpath", (path + ".gone").c_str(), false); }},
  };
  for (const auto& c : cases) {
    store.setOptionString("ws_certpath", path.c_str(), false);
    store.setOptionString("ws_certpass", pass.c_str(), false);
    ASSERT_TRUE(store.certificateExists()) << c.what;
    c.change();
    EXPECT_FALSE(store.certificateExists()) << c.what;
  }
}

TEST(OptionsStore, RemoveCertificateDeletesFileAndKeys) {
  TempRoot root;
  root.enableLog();
  OptionsStore store;
  ASSERT_TRUE(store.storeCertificate(CERTIFICATE_BASE64, "p"));
  const std::string path = option(store, "ws_certpath");
  EXPECT_TRUE(store.removeCertificate());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(option(store, "ws_certpath"), "<absent>");
  EXPECT_EQ(option(store, "ws_certpass"), "<absent>");
  EXPECT_FALSE(store.certificateExists());

  // Nothing stored: nothing to delete.
  EXPECT_TRUE(store.removeCertificate());

  store.setOptionString("ws_certpath", path.c_str(), false);
  store.setOptionString("ws_certpass", "x", false);
  EXPECT_FALSE(store.removeCertificate());
  EXPECT_EQ(option(store, "ws_certpath"), "<absent>");
  EXPECT_EQ(option(store, "ws_certpass"), "<absent>");
  EXPECT_NE(root.logText().find("ERROR  Failed to remove certificate file: " + path +
                                ", errno is: 2, No such file or directory ["),
            std::string::npos);
}

TEST(OptionsStore, IsMyQvpClientNeedsANonEmptyUserCode) {
  TempRoot root;
  OptionsStore store;
  EXPECT_FALSE(store.isMyQvpClient());
  store.setOptionString("UserCode", "", false);
  EXPECT_FALSE(store.isMyQvpClient());
  store.setOptionString("UserCode", "42", false);
  EXPECT_TRUE(store.isMyQvpClient());
}

TEST(OptionsStore, CommitIntoAReadOnlyFolderKeepsOldFileAndPendingChanges) {
  TempRoot root;
  root.writeFile(SETTINGS_FILE, "old=1\n", 0600);
  const std::string folder = root.path(SETTINGS_FOLDER);
  const int result = runInChild(root, true, [&] {
    OptionsStore store;
    store.setOptionString("new", "2", false);
    if (chmod(folder.c_str(), 0555) != 0) return 10;
    if (store.commit()) return 11;
    if (root.readFile(SETTINGS_FILE) != "old=1\n") return 12;
    if (!strayFiles(root).empty()) return 13;
    if (chmod(folder.c_str(), 0755) != 0) return 14;
    if (!store.commit()) return 15;  // the change was still pending
    if (root.readFile(SETTINGS_FILE) != "new=2\nold=1\n") return 16;
    return 0;
  });
  if (result == 77) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(result, 0);
}

TEST(OptionsStore, FailedWriteKeepsOldFileWhole) {
  TempRoot root;
  root.writeFile(SETTINGS_FILE, "old=1\n", 0600);
  const int result = runInChild(root, false, [&] {
    signal(SIGXFSZ, SIG_IGN);
    OptionsStore store;
    store.setOptionString("big", std::string(64 * 1024, 'x').c_str(), false);
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t previous = limit.rlim_cur;
    limit.rlim_cur = 4096;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 77;
    if (store.commit()) return 10;
    if (root.readFile(SETTINGS_FILE) != "old=1\n") return 11;
    if (!strayFiles(root).empty()) return 12;
    limit.rlim_cur = previous;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 13;
    if (!store.commit()) return 14;
    if (root.readFile(SETTINGS_FILE).size() != std::string("big=\nold=1\n").size() + 64 * 1024) return 15;
    return 0;
  });
  if (result == 77) GTEST_SKIP() << "cannot limit the file size";
  EXPECT_EQ(result, 0);
}

TEST(OptionsStore, ConcurrentReadsWritesAndCommits) {
  TempRoot root;
  OptionsStore store;
  const int threads = 8;
  const int rounds = 300;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&store, t] {
      const std::string own = "thread." + std::to_string(t);
      for (int i = 0; i < rounds; ++i) {
        store.setOptionInt(own.c_str(), i, false);
        if (store.getOptionInt(own.c_str(), -1) != i) ADD_FAILURE() << own << " lost round " << i;
        store.setOptionInt("shared", t * rounds + i, false);
        store.getOptionInt("shared", -1);
        store.setVolatileOption(own.c_str(), "v");
        if (i % 60 == 0) store.checkOptionChanged("shared.checked", std::to_string(i % 3));
        if (i % 50 == 0) store.setSecretOption("secret", own, nullptr, false);
        std::string secret;
        if (!store.getSecretOption("secret", secret, nullptr) && i >= 50) ADD_FAILURE() << "secret unreadable";
        if (i % 97 == 0) store.commit();
      }
    });
  }
  for (auto& worker : workers) worker.join();
  ASSERT_TRUE(store.commit());

  OptionsStore reloaded;
  for (int t = 0; t < threads; ++t) {
    const std::string own = "thread." + std::to_string(t);
    EXPECT_EQ(reloaded.getOptionInt(own.c_str(), -1), rounds - 1) << own;
  }
  std::string secret;
  EXPECT_TRUE(reloaded.getSecretOption("secret", secret, nullptr));
  EXPECT_EQ(secret.rfind("thread.", 0), 0u);
  EXPECT_TRUE(strayFiles(root).empty());
}

}  // namespace
