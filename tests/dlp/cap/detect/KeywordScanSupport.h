#pragma once
// Keyword scans through the real keyword list, its checks and threat reporting:
// policies are made and their keywords loaded, the list is frozen at the first
// search, and every report of a search is recorded with where it lies.

#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/ThreatLocation.h"
#include "src/dlp/cap/detect/WordList.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/util/StringUtils.h"
#include "support/GuardedBuffer.h"
#include "support/TempRoot.h"

namespace qvp_test {

// Switches one detector of a policy on or off.
using DetectorSetter = void (cf::ScannerPolicy::*)(cf::ConfigActionType);

// `text` with its ASCII letters lower-cased: what the search makes of ASCII text.
using qvp::str::asciiLowerCase;

// One report a search made.
struct KeywordReport {
  cf::ThreatType type;
  std::string typeName;
  std::string text;
  std::string ruleName;
  std::string policyName;
  ActionType action;
  // Where the report's match starts, counted in the lower-cased buffer.
  std::size_t matchOffset;
  // The length of the lower-cased buffer the location spans.
  std::size_t bufferLength;
};

struct KeywordSearch {
  // What searchBuffer returned (the search's result): 1 when a report blocked.
  int result = 0;
  // For a check called alone: what it returned, true ending the search.
  bool ended = false;
  std::vector<KeywordReport> reports;
  // The scan's stop flag after the search.
  bool stopped = false;
};

class KeywordScan {
 public:
  KeywordScan() { root_.enableLog(); }

  // A policy of the scan that reports (or blocks) at the first finding. Enable its
  // detectors with its setters before loading it.
  std::shared_ptr<cf::ScannerPolicy> addPolicy(const char* name, cf::ConfigActionType action = cf::CONFIG_ACTION_REPORT) {
    auto policy = std::make_shared<cf::ScannerPolicy>(name);
    policy->setPolicyAction(action);
    policy->setThreatThreshold(1, false);
    policies_.push_back(policy);
    return policy;
  }

  // A policy of the scan with one detector on (`enable` at `action`) and that
  // detector's built-in tables loaded.
  std::shared_ptr<cf::ScannerPolicy> addLoadedPolicy(const char* name, DetectorSetter enable,
                                                     cf::ConfigActionType action = cf::CONFIG_ACTION_REPORT) {
    auto policy = addPolicy(name, action);
    ((*policy).*enable)(action);
    load(policy);
    return policy;
  }

  // Loads `lines` for `policy` as a list of `category` (a word-list load also adds
  // the tables of the policy's enabled detectors); returns the lines added.
  int load(const std::shared_ptr<cf::ScannerPolicy>& policy, const std::string& lines = "",
           cf::WordCategory category = cf::WORD_CATEGORY_WORD_LIST, const std::string& dictionaryName = "") {
    std::istringstream stream(lines);
    return list.load(stream, policy, category, dictionaryName);
  }

  // Searches `buffer` as a scan of every policy made so far; the first search
  // freezes the list.
  KeywordSearch search(const std::string& buffer, bool stopWhenThresholdReached = false) {
    if (!frozen_) {
      list.buildIndex();
      frozen_ = true;
    }
    KeywordSearch search;
    cf::PolicySet scanPolicies(policies_.begin(), policies_.end());
    cf::ScanContext context("/Users/ann/keywords.txt", scanPolicies, nullptr, cf::FILE_OPERATION_TRANSFER, record,
                            &search.reports, nullptr, cf::ProcessInfo("Finder"), nullptr, nullptr);
    context.stopWhenThresholdReached = stopWhenThresholdReached;
    search.result = list.searchBuffer(buffer.data(), buffer.size(), context);
    search.stopped = context.stopRequested;
    return search;
  }

  // Calls `check` as the search would for the hit of keyword `key` ending at
  // `keywordEnd` of `lowered`, the lower-cased form of `source`, as a scan of
  // every policy made so far. Both texts are handed over exactly, each in a buffer
  // whose last byte ends a readable page, so that a read past either faults.
  KeywordSearch callAt(cf::MatchCallback check, unsigned long category, const std::string& key,
                       const std::string& source, const std::string& lowered, std::size_t keywordEnd) {
    KeywordSearch search;
    const auto keyword = list.words().find(key);
    if (keyword == list.words().end()) {
      ADD_FAILURE() << "\"" << key << "\" is no keyword";
      return search;
    }
    GuardedBuffer text(lowered);
    GuardedBuffer original(source);
    cf::PolicySet scanPolicies(policies_.begin(), policies_.end());
    cf::ScanContext context("/Users/ann/keywords.txt", scanPolicies, nullptr, cf::FILE_OPERATION_TRANSFER, record,
                            &search.reports, nullptr, cf::ProcessInfo("Finder"), nullptr, nullptr);
    cf::MatchHandlerParam param{};
    param.text = text.data();
    param.textLength = text.size();
    param.source = original.data();
    param.sourceLength = original.size();
    param.words = &list.words();
    param.context = &context;
    param.policySets = &list.policySets();
    param.dictionarySets = &list.dictionarySets();
    AC_MATCH match{};
    match.patterns = &(*keyword)->pattern;
    match.count = 1;
    match.position = keywordEnd;
    search.ended = check(&match, 0, category, &param);
    search.result = param.result;
    search.stopped = context.stopRequested;
    return search;
  }

  std::string log() const { return root_.logText(); }
  bool logged(const std::string& line) const { return log().find(line) != std::string::npos; }

  cf::WordList list;

 private:
  static bool record(cf::ScanContext&, cf::ThreatType type, const char* typeName, const char* text,
                     unsigned long length, const char* ruleName, ActionType action, const char* policyName,
                     void* userData, bool, unsigned long long, const cf::ThreatLocation& location,
                     const contextual::MatchInfo&) {
    static_cast<std::vector<KeywordReport>*>(userData)->push_back(
        KeywordReport{type, typeName, std::string(text, length), ruleName, policyName, action,
                      static_cast<std::size_t>(location.matchStart - location.bufferStart),
                      static_cast<std::size_t>(location.bufferEnd - location.bufferStart)});
    return true;
  }

  TempRoot root_;
  std::vector<std::shared_ptr<const cf::ScannerPolicy>> policies_;
  bool frozen_ = false;
};

}  // namespace qvp_test
