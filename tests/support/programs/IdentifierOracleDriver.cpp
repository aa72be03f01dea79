// Runs identity-number validators by name over the lines of a file:
//
//   identifier_oracle_driver FILE
//
// Each line of FILE is "<C name>\t<variant or -1>\t<text>"; each output line is
// the length the member returns for the text, or "unknown" for a name and variant
// that no member has. The text is handed over exactly as it stands, without the
// line's end. The name "iban" with a row of the IBAN country table as variant
// runs cf::IbanDetector::validateIban, answering the length it consumed or 0. The
// name "bic" runs cf::SwiftBankDetect::validateSwiftBank on the unit that the
// text's first six characters make, answering the text's length when the check
// holds, else 0.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "src/dlp/cap/detect/IbanDetector.h"
#include "src/dlp/cap/detect/SwiftBankDetect.h"
#include "src/dlp/cap/detect/WordList.h"
#include "support/IdentifierMembers.h"

namespace {

size_t ibanLength(const std::string& text, int row) {
  size_t length = text.size();
  return cf::IbanDetector::validateIban(text.data(), length, static_cast<unsigned int>(row)) ? length : 0;
}

const size_t SWIFT_UNIT_LENGTH = 6;

size_t bicLength(const std::string& text) {
  std::string lowered = text;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  cf::MatchHandlerParam param{};
  param.text = reinterpret_cast<const unsigned char*>(lowered.data());
  param.textLength = lowered.size();
  param.source = reinterpret_cast<const unsigned char*>(text.data());
  param.sourceLength = text.size();
  AC_MATCH match{};
  match.position = SWIFT_UNIT_LENGTH;
  return cf::SwiftBankDetect::validateSwiftBank(&param, &match, cf::PolicyActionList(), cf::CONFIG_ACTION_REPORT)
             ? text.size()
             : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  std::string line;
  while (std::getline(in, line)) {
    const size_t nameEnd = line.find('\t');
    const size_t variantEnd = nameEnd == std::string::npos ? std::string::npos : line.find('\t', nameEnd + 1);
    if (variantEnd == std::string::npos) {
      std::cout << "unknown\n";
      continue;
    }
    const std::string name = line.substr(0, nameEnd);
    const int variant = std::stoi(line.substr(nameEnd + 1, variantEnd - nameEnd - 1));
    const std::string text = line.substr(variantEnd + 1);
    if (name == "bic") {
      std::cout << bicLength(text) << "\n";
      continue;
    }
    if (name == "iban") {
      std::cout << ibanLength(text, variant) << "\n";
      continue;
    }
    const qvp_test::IdentifierMember* member = qvp_test::findIdentifierMember(name.c_str(), variant);
    if (member == nullptr) {
      std::cout << "unknown\n";
      continue;
    }
    std::cout << member->check(reinterpret_cast<const unsigned char*>(text.data()), text.size(), variant) << "\n";
  }
  return 0;
}
