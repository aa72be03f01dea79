#pragma once

#include <map>
#include <set>
#include <string>

#include "src/util/Mutex.h"
#include "src/util/NonCopyable.h"

namespace qvp {

// Every setting of the agent, as text keys with text values, kept in memory and
// saved as key=value lines in "options.ini" in the settings folder. Keys that
// begin with VOLATILE_OPTION_MARKER live in memory only. Secret values are stored
// encrypted. The store also owns the client certificate file.
//
// One instance is shared by all threads; every operation takes the store's
// recursive lock for its whole duration, so compound operations are atomic.
//
// Paths the store hands out (the settings folder, the default database path, the
// certificate file) are already placed below the platform root: callers open them
// as they are.
class OptionsStore : NonCopyable {
 public:
  static constexpr const char VOLATILE_OPTION_MARKER[] = "#v:";

  // Settings that hold the material secret values are encrypted with, as
  // hexadecimal text; absent, the built-in material applies.
  static constexpr const char SECRET_KEY_SEED_OPTION[] = "secret_settings_key_seed";
  static constexpr const char SECRET_IV_OPTION[] = "secret_settings_iv";

  // Prepares the settings folder and file and loads them.
  OptionsStore();
  // Saves pending changes.
  ~OptionsStore();

  // Creates the settings folder (0775) and an empty "options.ini" (0600) when
  // missing, then loads the file. False only when the folder could not be created.
  bool initialize();
  // Adds the lines of "options.ini" to the map; the number of accepted lines. A
  // certificate pass phrase found in clear is encrypted (saved at the next commit).
  int load();
  // When there are unsaved changes, replaces "options.ini" atomically with the
  // non-volatile keys. False, with the changes still pending, when that fails.
  bool commit();

  // The stored value and true, or `defaultValue` and false when absent.
  bool getOptionString(const char* key, std::string& value, const char* defaultValue) const;
  // True when the key was new or its value changed. Marks unsaved changes for
  // every non-volatile key, changed or not.
  bool setOptionString(const char* key, const char* value, bool commitNow);
  // atoi of the stored value, or the default when absent.
  int getOptionInt(const char* key, int defaultValue) const;
  // atoi of the stored value (the default when negative) and true; the default and
  // false when absent.
  bool getOptionPositiveInt(const char* key, int& value, int defaultValue) const;
  bool setOptionInt(const char* key, int value, bool commitNow);
  // When the stored value (empty when absent) differs, stores and saves `value`;
  // true then.
  bool checkOptionChanged(const char* key, const std::string& value);
  // True when the key was present.
  bool removeOption(const char* key, bool commitNow);
  // Removes every key that begins with `prefix`; the number removed.
  unsigned removeOptionsMatching(const char* prefix, bool commitNow);

  bool setVolatileOption(const char* key, const char* value);
  bool getVolatileOption(const char* key, std::string& value, const char* defaultValue) const;

  // Stores `value` encrypted with a key derived from `context` (null counts as
  // empty). False when encryption fails, else as setOptionString.
  bool setSecretOption(const char* key, const std::string& value, const char* context, bool commitNow);
  // The plain text of a secret value. An absent key, or a value that does not
  // decrypt under `context`, gives false and an empty `value`.
  bool getSecretOption(const char* key, std::string& value, const char* context) const;

  // The settings folder, with its trailing '/'.
  bool getSettingsBase(std::string& folder) const;
  // `db_path`; when empty or absent it becomes (unsaved) the settings folder
  // followed by "rights.s3db".
  bool getDatabasePath(std::string& path);
  // The database path, or with `folderOnly` the text before its last '/'.
  std::string getDatabasePath(bool folderOnly);
  // The settings folder followed by "rights.s3db", whatever `db_path` says.
  std::string defaultDatabasePath() const;

  // True when a certificate path and pass phrase are stored and the file exists.
  bool certificateExists() const;
  // The certificate file and its pass phrase; false when no certificate is stored.
  bool getCertificate(std::string& path, std::string& passPhrase) const;
  // Writes the decoded certificate to a new file (0600) in the settings folder and
  // records it in `ws_certpath` and `ws_certpass` (unsaved).
  bool storeCertificate(const std::string& certificateBase64, const std::string& passPhrase);
  // Deletes the certificate file and forgets `ws_certpath` and `ws_certpass`
  // (unsaved). False when the file could not be deleted.
  bool removeCertificate();
  // True when the agent was registered through the cloud service.
  bool isMyQvpClient() const;

 private:
  bool isMaskedInLog(const std::string& key) const;
  // The AES key and IV of secret values, wiped when they go out of scope.
  struct SecretKey;
  bool deriveSecretKey(const char* context, SecretKey& secret) const;
  // The stored form of a secret value: AES-256-CBC, then one line of base64.
  bool encryptSecret(const char* key, const std::string& value, const char* context, std::string& encoded) const;
  // The plain text of a stored secret value; false, with `value` empty, when it
  // does not decrypt. Logs nothing.
  bool decryptSecret(const SecretKey& secret, const std::string& encoded, std::string& value) const;
  void encryptClearCertificatePassPhrase();
  bool writeSettingsFile(const std::string& content);

  std::map<std::string, std::string> options_;
  std::string settingsFilePath_;
  mutable RecursiveMutex lock_;
  bool dirty_ = false;
  // Keys written as secret values; their changes are not shown in the log.
  std::set<std::string> secretKeys_;
};

}  // namespace qvp
