#pragma once

#include <boost/thread/shared_mutex.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

#include "src/dlp/cap/AppList.h"
#include "src/dlp/cap/MimeTypeSearcher.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/detect/WordList.h"

namespace contextual {
class RulePack;
}

namespace cf {

class FileBlacklist;
class IgnoredMimeTypes;
class LocationRules;
class RegularExpressions;
class ScannerConfig;
class WhitelistedCapFile;

// Everything that one load derives from a policy document: the policies and the
// structures built from them for fast scanning. A load fills a fresh one aside and
// the scanner configuration then installs it whole, so the policies in force stay
// in force until their replacement is complete; a scan keeps the one it started
// with alive, and finishes under it, however many loads come meanwhile.
//
// Once installed it is only read. Each structure keeps the lock it always had, so
// a caller that fills the installed one directly (tests do) stays safe. Its large
// tables (the keyword automaton above all) go, and their pages go back to the
// system, as soon as neither the configuration nor any scan holds it.
struct LoadedPolicies {
  LoadedPolicies();
  ~LoadedPolicies();
  LoadedPolicies(const LoadedPolicies&) = delete;
  LoadedPolicies& operator=(const LoadedPolicies&) = delete;

  // A new empty one, as a shared pointer that policies handed out from it can
  // lead back to (ownerOf).
  static std::shared_ptr<LoadedPolicies> create();
  // The one that `policy` was handed out from (it shares its ownership), or null
  // for a policy that did not come from one.
  static std::shared_ptr<const LoadedPolicies> ownerOf(const std::shared_ptr<const ScannerPolicy>& policy);
  // `policy`, held so that it keeps `owner` alive and leads back to it.
  static std::shared_ptr<const ScannerPolicy> handOut(const std::shared_ptr<const LoadedPolicies>& owner,
                                                      const std::shared_ptr<const ScannerPolicy>& policy);
  static PolicySet handOut(const std::shared_ptr<const LoadedPolicies>& owner, const PolicySet& policies);

  mutable boost::shared_mutex wordListLock;
  WordList wordList;
  mutable boost::shared_mutex mimeLock;
  MimeTypeSearcher mimeSearcher;
  mutable boost::shared_mutex appLock;
  AppList appList;
  mutable boost::shared_mutex policiesLock;
  PolicySet policies;
  // These lock themselves.
  std::unique_ptr<RegularExpressions> regExpMatcher;
  std::unique_ptr<WhitelistedCapFile> whitelistedFiles;
  std::unique_ptr<IgnoredMimeTypes> ignoredMimes;
  std::unique_ptr<FileBlacklist> fileBlacklist;
  std::unique_ptr<LocationRules> locationRules;
  std::unique_ptr<contextual::RulePack> rulePack;

  // The options the load read from the settings (ScannerConfig::loadConfig):
  // how deep the text extraction nests (0: its default), and whether document
  // metadata is scanned. A scan reads those of its own load.
  std::uint32_t maxRecursionLevel = 0;
  bool metadataExtraction = true;

  // Read from a policy document, rather than the empty set a configuration
  // starts with or that an offline password puts in force.
  bool fromDocument = false;
  // No other load of the process has the same: what was judged under this load
  // (a verdict of the file scanners) is told from what was judged under another.
  const std::uint64_t serial;
  // The configuration that put it in force, so that a scan run against another
  // configuration does not read it. Set before any scan can see the load, and
  // set again when a suspended load comes back while scans still hold it.
  std::atomic<const ScannerConfig*> installedIn{nullptr};
};

}  // namespace cf
