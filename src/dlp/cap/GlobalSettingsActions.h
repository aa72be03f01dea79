#pragma once

#include <map>
#include <memory>
#include <string>

#include "src/dlp/cap/SoapMapReader.h"

namespace cf {

class ProcessMonitor;
class ScannerConfig;

namespace detail {

// What a load does with one global item of the policy document (an item that is
// not a policy): each reads the item's value, through `reader` and nothing else,
// into the configuration. Actions hold no state between calls. False when the
// value does not read whole (text where a list is due, an element inside a
// text, a rule pack that does not parse), with `reader` naming the damage; the
// load then keeps what is in force rather than install the item in part, and
// the action has changed nothing.
class ParseConfigAction {
 public:
  virtual ~ParseConfigAction();
  virtual bool doPerformAction(ScannerConfig& config, soap_map::Reader& reader, soap_map::Value value) const = 0;
};

// Folders where a transfer is never scanned.
class GetCapBlacklistedLocations : public ParseConfigAction {
 public:
  bool doPerformAction(ScannerConfig& config, soap_map::Reader& reader, soap_map::Value value) const override;
};

// File-name endings that are always blocked.
class GetCapBlockedFiles : public ParseConfigAction {
 public:
  bool doPerformAction(ScannerConfig& config, soap_map::Reader& reader, soap_map::Value value) const override;
};

// The contextual rule pack, Base64-encoded XML.
class GetCapContextualRules : public ParseConfigAction {
 public:
  bool doPerformAction(ScannerConfig& config, soap_map::Reader& reader, soap_map::Value value) const override;
};

// MIME types that are never scanned.
class GetCapIgnoredMimeTypes : public ParseConfigAction {
 public:
  bool doPerformAction(ScannerConfig& config, soap_map::Reader& reader, soap_map::Value value) const override;
};

// Folders where a transfer is always scanned.
class GetCapWhitelistedLocations : public ParseConfigAction {
 public:
  bool doPerformAction(ScannerConfig& config, soap_map::Reader& reader, soap_map::Value value) const override;
};

// The data-at-rest command; an empty item keeps the previous one.
class GetSdrAction : public ParseConfigAction {
 public:
  bool doPerformAction(ScannerConfig& config, soap_map::Reader& reader, soap_map::Value value) const override;
};

// The data-at-rest scan id; an empty item keeps the previous one.
class GetSdrScanId : public ParseConfigAction {
 public:
  bool doPerformAction(ScannerConfig& config, soap_map::Reader& reader, soap_map::Value value) const override;
};

// The folders and patterns that data-at-rest discovery walks.
class GetSdrScanLocations : public ParseConfigAction {
 public:
  bool doPerformAction(ScannerConfig& config, soap_map::Reader& reader, soap_map::Value value) const override;
};

// The settings file of the local network-DLP proxy. Needs the application list
// of every policy, so a load runs it last.
class GetRizezeGlobalSettings : public ParseConfigAction {
 public:
  bool doPerformAction(ScannerConfig& config, soap_map::Reader& reader, soap_map::Value value) const override;
};

// The dictionaries that policies name, each a list of words: read once for the
// whole document, before its policies, which take their words from the
// configuration (ScannerConfig::setDocumentDictionaries).
class GetContextDictionaries : public ParseConfigAction {
 public:
  bool doPerformAction(ScannerConfig& config, soap_map::Reader& reader, soap_map::Value value) const override;
};

// Applications whose file operations are not intercepted; nothing reads them on
// this side, the action only reserves the key.
class GetDetourSkippedApps : public ParseConfigAction {
 public:
  explicit GetDetourSkippedApps(ProcessMonitor* monitor) : monitor_(monitor) {}
  bool doPerformAction(ScannerConfig& config, soap_map::Reader& reader, soap_map::Value value) const override;

 private:
  ProcessMonitor* monitor_;
};

}  // namespace detail

// The key of the item whose action a load runs after every policy.
extern const char RIZEZE_GLOBAL_KEY[];

// One action per global key of the policy document; every other key names a
// policy. `monitor` goes to the action of "detour_ignored_apps".
std::map<std::string, std::unique_ptr<const detail::ParseConfigAction>> makeGlobalSettingsActions(
    ProcessMonitor* monitor);

}  // namespace cf
