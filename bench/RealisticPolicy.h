#pragma once

// What a customer's content policy typically holds, and text of the kind users
// copy and upload, for benchmarks that measure the whole engine: one report
// policy with every card brand, US SSNs, IBANs, e-mail addresses, a word list of
// 16,000 keywords matched as whole words and four regular expressions (an invoice
// number, a passport-like token, a case-blind marking phrase, IPv4), over
// mixed-case English prose with a line every 32 KiB holding a card, an SSN, an
// e-mail address, an IBAN or an invoice number in turn. The same arguments give
// the same bytes and the same policy on every machine.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/EnglishText.h"
#include "src/dlp/cap/detect/RegularExpressions.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"

namespace qvp_bench {

constexpr std::size_t REALISTIC_KEYWORD_COUNT = 16000;
// A line with a finding after every this many bytes of prose.
constexpr std::size_t REALISTIC_FINDING_SPACING = 32u << 10;

// The findings planted in turn, each valid for its detector.
inline const std::vector<std::string>& realisticFindings() {
  static const std::vector<std::string> findings = {
      "Card on file: 4111 1111 1111 1111, expires 09/27.",
      "Employee SSN 536-22-8764 as filed with payroll.",
      "Send the signed copy to Jane.Doe@example.com before Friday.",
      "Wire it to IBAN DE89 3704 0044 0532 0130 00 today.",
      "Invoice INV-2024-004211 is overdue by 30 days.",
  };
  return findings;
}

// The four expressions of the policy, as (expression, name) pairs.
inline const cf::RegularExpressions::ExpressionList& realisticExpressions() {
  static const cf::RegularExpressions::ExpressionList expressions = {
      {R"(\bINV-\d{4}-\d{6}\b)", "Invoice number"},
      {R"(\b[A-Z]{2}\d{7}\b)", "Passport-like token"},
      {R"((?i)\bstrictly\s+confidential\b)", "Marking"},
      {R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)", "IPv4"},
  };
  return expressions;
}

inline const std::vector<std::string>& realisticKeywords() {
  static const std::vector<std::string> keywords = englishKeywords(REALISTIC_KEYWORD_COUNT);
  return keywords;
}

// The keywords as the word list of the policy: one a line.
inline std::string realisticWordList() {
  std::string wordList;
  for (const std::string& keyword : realisticKeywords()) wordList += keyword + "\n";
  return wordList;
}

// The policy alone, without its lists.
inline std::shared_ptr<cf::ScannerPolicy> realisticPolicy() {
  auto policy = std::make_shared<cf::ScannerPolicy>("Realistic");
  policy->setPolicyAction(cf::CONFIG_ACTION_REPORT);
  policy->setScanCc(cf::ScannerPolicy::CC_ALL | (cf::ScannerPolicy::CC_ALL << 1));
  policy->setWordListWholeWordsOnly(true);
  policy->applyContentActions([](const char* contentKey, const char* entryKey) -> const char* {
    const bool plain = entryKey == nullptr;
    if (plain && (std::strcmp(contentKey, "wordlist") == 0 || std::strcmp(contentKey, "bank-account") == 0 ||
                  std::strcmp(contentKey, "e-mail") == 0 || std::strcmp(contentKey, "regex") == 0)) {
      return "report";
    }
    if (!plain && std::strcmp(contentKey, "ssn") == 0 && std::strcmp(entryKey, "us") == 0) return "report";
    return nullptr;
  });
  return policy;
}

// Loads the policy with its word list and expressions into `config`, in place of
// whatever it held, as a policy load does.
inline void installRealisticPolicy(cf::ScannerConfig& config, const std::shared_ptr<cf::ScannerPolicy>& policy,
                                   const std::string& wordList) {
  config.installPolicies({{policy, wordList}});
  cf::ScannerConfig::LoadBeingBuilt(config).regularExpressions().setRegExpContainer(realisticExpressions(), policy);
}

// englishText() with the case people write: sentences open with a capital,
// some words are names or acronyms.
inline std::string mixedCaseEnglishText(std::size_t size, std::uint64_t seed = 1) {
  std::string text = englishText(size, seed);
  Random random(seed + 1);
  bool sentenceStart = true;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (!std::isalpha(byte)) {
      if (byte == '.' || byte == '?' || byte == '!') sentenceStart = true;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    const unsigned roll = static_cast<unsigned>(random.below(100));
    if (sentenceStart || roll < 8) {
      text[i] = static_cast<char>(std::toupper(byte));
    } else if (roll < 10) {
      for (std::size_t j = i; j < end; ++j) text[j] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[j])));
    }
    sentenceStart = false;
    i = end;
  }
  return text;
}

// `size` bytes of mixed-case prose with a line holding one of the findings, in
// turn, after every REALISTIC_FINDING_SPACING bytes.
inline std::string realisticText(std::size_t size, std::uint64_t seed = 1) {
  const std::string prose = mixedCaseEnglishText(size, seed);
  const std::vector<std::string>& findings = realisticFindings();
  std::string text;
  text.reserve(size + size / 64);
  std::size_t finding = 0;
  for (std::size_t offset = 0; offset < prose.size() && text.size() < size; offset += REALISTIC_FINDING_SPACING) {
    text.append(prose, offset, REALISTIC_FINDING_SPACING);
    text += '\n';
    text += findings[finding++ % findings.size()];
    text += '\n';
  }
  text.resize(size);
  return text;
}

}  // namespace qvp_bench
