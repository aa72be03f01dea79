#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/dlp/cap/ConfigActionType.h"
#include "src/dlp/cap/LoadedPolicies.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/SoapMapReader.h"
#include "src/dlp/cap/TransferChannels.h"
#include "src/dlp/cap/detect/WordList.h"
#include "src/dlp/cap/extract/FileMagic.h"
#include "src/util/NonCopyable.h"

namespace qvp {
class OptionsStore;
}

namespace contextual {
class RulePack;
}

namespace cf {

class DlpAppServicesInterface;
class FileBlacklist;
class IgnoredMimeTypes;
class LocationRules;
class ProcessMonitor;
class RegularExpressions;
class ScanContext;
class SoapAdapter;
class WhitelistedCapFile;

// One instance of the content engine: the loaded content policies and everything
// derived from them for fast scanning (keywords, monitored MIME types, the
// application list, regular expressions, exempt files and folders, blocked names,
// the contextual rule pack), and the answers the front-ends ask of them.
//
// The policies in force and what is derived from them live in one LoadedPolicies,
// which a load builds aside and installs whole: until the new one is complete the
// old one stays in force, and a load that fails leaves it in force. A scan holds
// the one in force when its context was made (ScanContext::loaded) and reads
// nothing else, so a reload meanwhile changes nothing for it: the scanning path
// has a const configuration, whose questions about a scan answer from the load
// its context holds, and nothing hands out a pointer into the load in force.
// Loads are serialised by loadMutex_.
class ScannerConfig : qvp::NonCopyable {
 public:
  // The lists of the load that a configuration is filling, for the code that
  // fills them: the global items of a policy document (which fill the load a
  // load builds aside), and tests that fill a configuration by hand. It holds
  // that load, so what it hands out stays valid for as long as the handle.
  // Made from a configuration that is not const, which the scanning path never
  // has.
  class LoadBeingBuilt {
   public:
    explicit LoadBeingBuilt(ScannerConfig& config);
    RegularExpressions& regularExpressions() const;
    LocationRules& locationRules() const;
    IgnoredMimeTypes& ignoredMimes() const;
    FileBlacklist& fileBlacklist() const;
    contextual::RulePack& rulePack() const;

   private:
    std::shared_ptr<LoadedPolicies> loaded_;
  };

  // An application that a policy names, with the channels on which it applies.
  struct InstalledApplication {
    std::string name;
    TransferChannels channels;
  };
  // A policy as a load installs it, with the lines of its word list and the
  // applications it names.
  struct InstalledPolicy {
    std::shared_ptr<const ScannerPolicy> policy;
    std::string wordList;
    std::vector<InstalledApplication> applications = {};
  };

  // `services` may be null: then no option is read and the settings folder is empty.
  explicit ScannerConfig(DlpAppServicesInterface* services);
  ~ScannerConfig();

  // Puts empty policies in force: nothing derived from a policy is left. Scans
  // under way finish under what they started with. The options, the
  // data-at-rest command and the policy path stay.
  void reset();

  // Loads the stored policy file `path` (the server's encrypted ping or
  // re-provisioning reply) in place of whatever was loaded: the family map
  // "DataRestResponse" when `isSdr`, else "ContentFilteringResponse"; only the
  // policies of the kind that the current conditions select (outside the
  // network, outside hours, transfer limit reached, else the default kind). The
  // path is remembered for reload(). True when loaded, or skipped because an
  // offline password is in effect; false when the file is missing, unreadable,
  // not XML or without its family map, and then the policies in force stay in
  // force (an ERROR says so when there are any). The new policies are built
  // aside: until they are complete the old ones answer every scan and query.
  // The options the load reads from the settings go in force with them.
  // `monitor` only goes to the action of "detour_ignored_apps".
  bool loadConfig(const char* path, bool isSdr, ProcessMonitor* monitor);
  // Loads the last policy file again; false, with an ERROR, when none was ever
  // asked for.
  bool reload();
  // Loads the content policy document `receivedPath`, newly written beside the
  // stored document `storedPath`, which it replaces only once it has loaded
  // whole: `store` (which puts it in the stored one's place) is then called
  // before any other load can read `storedPath`, and reload() reads
  // `storedPath` from then on. While an offline password is in effect the
  // document is only read aside (documentLoadsWhole), so that its damage is
  // known all the same; the password's end loads it from `storedPath`. A document
  // that does not load whole leaves the stored one, the policies in force (or
  // suspended by the password) and the path of reload() as they were, and is
  // told as a stored document that does not load is. True when it loaded whole
  // and `store` succeeded.
  bool loadReceived(const std::string& receivedPath, const std::string& storedPath, const std::function<bool()>& store);
  // Whether the policy document `path` loads whole, as loadConfig would load
  // it with `isSdr`: it is loaded aside and dropped, so nothing in force
  // changes, the network-DLP settings are not written and nothing is told (the
  // dictionaries it names are fetched as for any load). `damagedPart` receives
  // the first part that cannot be read, empty when the document as a whole
  // cannot be.
  bool documentLoadsWhole(const std::string& path, bool isSdr, std::string& damagedPart);

  // What one load takes at most. A document past any of them is refused whole
  // with an ERROR that names the limit, and the policies in force stay: memory
  // and load time stay bounded whatever a reply holds. The defaults lie well
  // above what large deployments use (a hundred thousand keywords, five hundred
  // expressions, a thousand policies load in seconds).
  struct LoadLimits {
    std::size_t policies = 10000;
    // Distinct keywords of word lists and dictionaries.
    std::size_t keywords = 1000000;
    std::size_t expressions = 10000;
  };
  void setLoadLimits(const LoadLimits& limits) { loadLimits_ = limits; }
  // While an offline content-protection password is in effect the policies stay
  // unloaded, so nothing is scanned. true empties them (and gives true); false
  // puts back what was in force when the password began and then loads the
  // last policy file again, giving that load's result: a stored document that
  // does not load then leaves the suspended policies in force.
  bool setActivePwdForCAP(bool active);
  bool isCapPasswordActive() const { return capPasswordActive_; }
  // Reads only the data-at-rest command and scan id of a stored data-at-rest
  // policy file; both are emptied first. False when the file does not load or
  // has no "DataRestResponse" map.
  bool readSdrActionAndScanId(const char* path);
  // `out` = one text map per entry of the array `key` of a stored data-at-rest
  // reply, which is parsed into `adapter`; the reply is decrypted with the key
  // of the settings `options` (the built-in key without them). False when the
  // file does not load or has no such array.
  static bool parseSdrDbFile(const char* path, const char* key, SoapAdapter& adapter,
                             std::vector<std::map<std::string, std::string>>& out, const qvp::OptionsStore* options);

  // The list loaders a load runs for each policy; each reads one list of the
  // policy's map through `reader`, the policy's own, and files its entries with
  // the policy attached. A null list adds nothing, except that loadWordList
  // still adds the keywords of the policy's detectors. A list that does not read
  // whole is filed in part or not at all, and `reader` names it ("its
  // \"word-list\": its entry 3 ..."): the caller refuses the policy.

  // The words of the policy's "word-list", with the detectors' keywords.
  bool loadWordList(soap_map::Reader& reader, soap_map::Value list,
                    const std::shared_ptr<const ScannerPolicy>& policy);
  // One word per line; true when a word was added.
  bool loadWordListStream(std::istream& in, const std::shared_ptr<const ScannerPolicy>& policy, WordCategory category,
                          const std::string& dictionaryName);
  // The dictionaries that the "dictionary-list" names, each loaded from the
  // document's dictionaries (setDocumentDictionaries; a name missing there loads
  // no words); the names, in list order, go to `names`.
  bool loadDictionaryList(soap_map::Reader& reader, soap_map::Value list,
                          const std::shared_ptr<const ScannerPolicy>& policy, std::vector<std::string>& names);
  // The words of a stored dictionary or compliance file. A dictionary file is
  // plain text when its name is the MD5 of its content, else it is read through
  // the encrypted stream; compliance lists are always plain.
  bool loadDictionaryItems(const char* path, WordCategory category, std::shared_ptr<const ScannerPolicy> policy,
                           const std::string& dictionaryName);
  // The dictionary files (name, hash, download link) that the "files-list"
  // names, fetched when missing; an entry without one of the three is damage.
  bool loadFilesList(soap_map::Reader& reader, soap_map::Value list,
                     const std::shared_ptr<const ScannerPolicy>& policy);
  // Appends each entry of the "users" list (an empty entry as ""); false for a
  // null list.
  bool loadUsers(soap_map::Reader& reader, soap_map::Value list, std::vector<std::string>& users);
  // The applications of a policy: the plain "app-list" is controlled on file
  // transfers; the "app-list-channel" gives each application its channel. The
  // channels the list contributes, 0 for a null list. Entries of a list with
  // channels that name no application are left out and counted in
  // `unnamedEntries`.
  TransferChannels loadAppList(soap_map::Reader& reader, soap_map::Value list,
                               const std::shared_ptr<const ScannerPolicy>& policy, bool withChannels,
                               std::size_t* unnamedEntries = nullptr);
  bool loadRegularExpressions(soap_map::Reader& reader, soap_map::Value list,
                              const std::shared_ptr<const ScannerPolicy>& policy);
  // Files the (expression, name) pairs, sorted and without repeats.
  void addRegexList(std::vector<std::pair<std::string, std::string>>& expressions,
                    const std::shared_ptr<const ScannerPolicy>& policy);
  // Adds the policy's exempt files ("cap-whitelist") to the white list of the
  // whole load.
  bool loadWhitelistedCapFiles(soap_map::Reader& reader, soap_map::Value list);
  // Registers the MIME types that the policy monitors (the keys of `types`).
  void loadContentTypeSettings(const std::map<std::string, ConfigActionType>& types,
                               const std::shared_ptr<const ScannerPolicy>& policy);

  // Builds the keyword and MIME indexes from what the loaders filed, the last
  // step of a load. The keywords can then be searched, and no more added until
  // the next reset; MIME types registered later replace the monitored ones at
  // the next build.
  void buildIndexes();

  // Installs `policies` in order, with their word lists and applications, as a
  // load does, in place of whatever was loaded, and builds the indexes. Like a
  // load, it reads the options from the settings (the network-DLP channels
  // when the host's "rizeze.enable" is 1, the extraction options). The way to
  // load policies without a policy document.
  void installPolicies(const std::vector<InstalledPolicy>& policies);

  // True when a loaded policy's action for `getter` is not ignore.
  bool hasActivePolicy(ConfigActionType (ScannerPolicy::*getter)() const) const;
  bool shouldScanRemovableDevice() const;
  bool shouldScanNetworkShares() const;
  bool shouldScanNetworkTrafic() const;
  bool shouldScanClipboard() const;
  // True when a loaded policy controls screen captures; the name and the
  // hide-notifications flag of the first such policy then go to the pointers
  // that are not null. Nothing is stored when false.
  bool getPrintScreenPolicy(std::string* name, bool* hideNotifications) const;
  // The first loaded policy's hide-notifications flag; false with no policy.
  bool shouldHideNotifications() const;
  // The same in the load the scan of `context` runs under.
  bool shouldHideNotifications(const ScanContext& context) const;

  // A copy of the policies that apply to the application `appName` for file
  // transfers, and its channels through `channels`; nothing when the
  // application is not listed or not controlled on that channel.
  std::optional<PolicySet> getAppPolicies(const char* appName, TransferChannels* channels) const;
  // The same from the load that `handedOut` (one of getPoliciesList's) came
  // from, so that a reload between the two questions cannot make them disagree.
  std::optional<PolicySet> getAppPolicies(const char* appName, TransferChannels* channels,
                                          const std::shared_ptr<const ScannerPolicy>& handedOut) const;
  // Empties `out`, then appends every loaded policy in order.
  void getPoliciesList(PolicySet& out) const;
  bool empty() const;

  // Runs the keywords of all policies over the buffer; 1 when a report blocked.
  // A long buffer is searched in windows of about keywordSearchWindow() bytes.
  int wordListSearch(const char* buffer, std::size_t length, ScanContext& context) const;
  // The stretch of a long buffer that one window of the keyword search owns; 0
  // searches every buffer whole. What is found does not depend on it.
  void setKeywordSearchWindow(std::size_t bytes) { keywordSearchWindow_ = bytes; }
  std::size_t keywordSearchWindow() const { return keywordSearchWindow_; }
  static constexpr std::size_t DEFAULT_KEYWORD_SEARCH_WINDOW = 256 * 1024;
  // True when every recipient after the sender is on the policy's white list.
  bool recipientsAreAuthorized(const std::string& recipients, const ScannerPolicy* policy) const;
  // True when the scanned file is exempt by base name and MD5 (the context's
  // content hash when it has one, else computed from the file open as
  // `descriptor` when one is given, else from the file at the context's path).
  bool isFileWhitelisted(const ScanContext& context, int descriptor = -1) const;

  // The file-level checks asked before the content of a file or of an item is
  // read; each reports what it finds and answers true when the file is to be
  // blocked. checkBlacklistedFilenames: its name ends with a blocked name;
  // checkFileSize: the file itself (not a member inside it) reaches the size
  // limit of a scan policy; checkFileType: a scan policy monitors its MIME type;
  // shouldBlockMimeType: the same, asked for each new item once a scan policy
  // detects file types.
  bool checkBlacklistedFilenames(ScanContext& context) const;
  bool checkFileSize(ScanContext& context) const;
  bool checkFileType(ScanContext& context) const;
  bool shouldBlockMimeType(ScanContext& context) const;
  // CLASSIFY when a loaded rule names a text type (monitored or ignored types,
  // a rule pack's file types): only then does it matter which kind of text a
  // file is, and the text classifier runs. Otherwise SKIP when a rule names a
  // type that only libmagic's text search tests give (a script type such as
  // "application/javascript", say), READ_TYPES_ONLY when none does but one
  // names a type that UTF-8 text may get from a test the screen for such text
  // cannot rule out, PLAIN_UNLESS_MARKED when none does.
  TextCategories textCategories() const;
  TextCategories textCategories(const ScanContext& context) const;

  // The settings folder, with its trailing '/'; empty without host services.
  void getSettingsDir(std::string& dir) const;
  // The option "ocr.enable", read at every call; false without host services.
  bool isOcrEnabled() const;
  // The data-at-rest order of the last document that carried one, as copies:
  // a load replaces them.
  std::string getSdrAction() const;
  std::string getSdrScanId() const;
  // (lower-cased pattern, folder as given), both with '/' separators.
  using SdrScanLocations = std::vector<std::pair<std::string, std::string>>;
  SdrScanLocations getSdrScanLocations() const;
  bool hasSdrScanLocations() const;
  // Written by the global items of a load; reset() keeps them.
  void setSdrAction(const std::string& action);
  void setSdrScanId(const std::string& scanId);
  void setSdrScanLocations(SdrScanLocations locations);

  // Installs the rule pack that `base64` carries (one line) in place of the
  // current one. False for an empty text; otherwise the result of parsing the
  // decoded pack.
  bool loadContextualPolicy(const std::string& base64);

  // The dictionaries of the document being loaded: the words of each (one per
  // line) by name. Set by the document's "dictionaries" item before its
  // policies load, read by loadDictionaryList.
  using DocumentDictionaries = std::map<std::string, std::string>;
  void setDocumentDictionaries(DocumentDictionaries dictionaries) { documentDictionaries_ = std::move(dictionaries); }
  // The names of the applications that the loaded policies list on at least one
  // channel of `mask`, in the list's order.
  std::vector<std::string> getAppsForChannel(TransferChannels mask) const;

  // The lists as the scan of `context` sees them: those of the load it
  // started with, held for as long as the caller keeps them.
  std::shared_ptr<const RegularExpressions> getRegExpMatcher(const ScanContext& context) const;
  std::shared_ptr<const LocationRules> getLocationRules(const ScanContext& context) const;
  std::shared_ptr<const IgnoredMimeTypes> getIgnoredMimes(const ScanContext& context) const;
  std::shared_ptr<const contextual::RulePack> getRulePack(const ScanContext& context) const;

  // What is in force now, held for as long as the caller keeps it.
  std::shared_ptr<const LoadedPolicies> loadedPolicies() const;
  // What a scan of `policies` runs under: the load they were handed out from
  // (getPoliciesList, getAppPolicies), else what is in force now.
  std::shared_ptr<const LoadedPolicies> loadedPoliciesFor(const PolicySet& policies) const;
  // What the scan of `context` runs under: what its context holds, else (a
  // context made without this configuration, or with another) what is in force
  // now.
  std::shared_ptr<const LoadedPolicies> loadedPoliciesOf(const ScanContext& context) const;
  // Makes a context made without this configuration hold what is in force now,
  // for the rest of its scan; a context that holds one of its loads keeps it.
  void holdLoadedPolicies(ScanContext& context) const;

  DlpAppServicesInterface* services() const { return services_; }

 private:
  // Runs `load` on the word list being loaded, under its lock; true when it
  // added a word (logged).
  bool addWords(const std::function<int(WordList&)>& load);
  // The load of loadConfig. With `reloading` it loads the path already
  // remembered, read under the same lock, so a reload can never bring back a
  // path that a newer load has replaced; `path` is then not used.
  bool loadConfig(const char* path, bool isSdr, ProcessMonitor* monitor, bool reloading);
  // Whether a term of a rule pack's file-type rules `holds`.
  static bool anyFileTypeRuleTerm(const LoadedPolicies& loaded, const std::function<bool(const std::string&)>& holds);
  // Whether a loaded rule reads one of `types` (sorted): a monitored type or
  // major type that matches one, an ignored type or a rule pack's file type
  // equal to one.
  static bool rulesNameAnyOf(const LoadedPolicies& loaded, const std::vector<std::string>& types);
  static TextCategories textCategories(const LoadedPolicies& loaded);
  // Gives the load being built what it reads from the settings: the
  // extraction options and the network-DLP channels. Nothing without host
  // services.
  void readLoadOptions(LoadedPolicies& building) const;

  // The policies in force. Replaced whole, under loadedLock_, never changed in
  // place by a load: a load fills a configuration of its own aside (a staging
  // ScannerConfig, whose loaders and global actions write to its own) and
  // installs what it built only when it is complete.
  std::shared_ptr<LoadedPolicies> loaded() const;
  // Puts `loaded` in force and hands back what it replaced, which goes, with
  // its tables, where the caller lets it go, unless a scan still holds it.
  std::shared_ptr<LoadedPolicies> install(std::shared_ptr<LoadedPolicies> loaded);
  // Why a readable document did not load whole: the first part of it that
  // cannot be read ("the policy \"P\""), and whether the readable rest was
  // put in force, which happens only when no policy was in force to keep.
  struct LoadDamage {
    std::string part;
    bool restInstalled = false;
  };
  // The load proper, after the password check: reads the options, parses the
  // document and installs what it built; false, with what was in force kept,
  // when the document does not load whole (`damage` tells a damaged part).
  // With `putInForce` false the document is only read aside: the load stops
  // short of writing the network-DLP settings and of installing what it built,
  // and answers whether it loaded whole.
  bool loadDocument(const std::string& path, bool isSdr, ProcessMonitor* monitor, LoadDamage& damage,
                    bool putInForce = true);
  // Logs and tells (once, see reportUnreadPoliciesOnce) a load of `source`
  // ("The policies in <path>") that did not load whole; forgets the content
  // policy hash when it no longer names what is in force. Under loadMutex_.
  void tellUnloaded(const std::string& source, bool isSdr, const LoadDamage& damage);
  // Whether something stands at the stored document's path: a file that is not
  // there was never stored or was taken away on purpose; one that is there and
  // does not load is damaged.
  bool storedPolicyExists() const;
  // The hash the agent reports for the content policies is forgotten, so that
  // the server sends them again.
  void forgetContentPolicyHash();
  // Tells the host that the stored policies did not load, once until a load
  // succeeds (unreadPoliciesReported_). Under loadMutex_.
  void reportUnreadPoliciesOnce(const std::string& itemAndDetail);

  mutable std::mutex loadedLock_;
  std::shared_ptr<LoadedPolicies> loaded_;
  // Guards the data-at-rest order.
  mutable std::mutex sdrLock_;
  std::string sdrAction_;
  std::string sdrScanId_;
  SdrScanLocations sdrScanLocations_;
  DlpAppServicesInterface* services_;
  // Serialises loads, and guards the policy path.
  std::mutex loadMutex_;
  std::string policyPath_;
  std::atomic<bool> capPasswordActive_{false};
  // What was in force when the offline password began, put back when it ends.
  // Under loadMutex_.
  std::shared_ptr<LoadedPolicies> suspended_;
  // The host was told that no stored policies could be read since the last load.
  bool unreadPoliciesReported_ = false;
  LoadLimits loadLimits_;
  DocumentDictionaries documentDictionaries_;
  // The words of each word list read from a document parsed with its repeated
  // values left out, by list: many policies read one list there, through their
  // copies. Kept until the indexes are built, the end of the document's load.
  std::unordered_map<soap_map::Value, std::string> repeatedWordLists_;
  std::atomic<std::size_t> keywordSearchWindow_{DEFAULT_KEYWORD_SEARCH_WINDOW};
};

}  // namespace cf
