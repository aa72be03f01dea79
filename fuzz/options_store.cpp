// The settings file reader: the input is options.ini; the store loads it, saves
// it and a second store loads the saved file. Every setting must come back with
// the same value, apart from the one documented change: line breaks inside a key
// or value are written as blanks. The certificate pass phrase, which the store
// may re-encode, must read the same.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/util/OptionsStore.h"

namespace {

const char SETTINGS_FILE[] = "/private/etc/qvp/options.ini";
const char PASS_PHRASE_OPTION[] = "ws_certpass";

// The keys a settings text can name: what comes before the first '=' of a line,
// trimmed. (The store decides which of them are settings.)
void addCandidateKeys(const std::string& text, std::set<std::string>& keys) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // The store is asked by C text: a key holding a NUL cannot be named to it.
    const std::string key = qvp_fuzz::trimmed(line.substr(0, equals));
    if (key.find('\0') == std::string::npos) keys.insert(key);
  }
}

std::string lineBreaksAsBlanks(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qvp_fuzz::rootedPath(SETTINGS_FILE);
  const std::string input(reinterpret_cast<const char*>(data), size);
  FUZZ_REQUIRE(qvp_fuzz::writeFileAt(path, input));

  std::set<std::string> keys;
  addCandidateKeys(input, keys);
  // What the first store read, as the saved file must give it back; keys are
  // written in the map's order, so a later key that reads alike wins.
  std::map<std::string, std::string> expected;
  std::string passPhrase;
  bool hasPassPhrase = false;
  {
    qvp::OptionsStore first;
    // The readers that look at settings; the database path may add its default.
    std::string databasePath;
    first.getDatabasePath(databasePath);
    keys.insert("db_path");
    std::string certificatePath;
    std::string certificatePassPhrase;
    first.getCertificate(certificatePath, certificatePassPhrase);
    for (const std::string& key : keys) first.getOptionInt(key.c_str(), 0);
    hasPassPhrase = first.getSecretOption(PASS_PHRASE_OPTION, passPhrase, nullptr);
    // A marker makes the store save; the first store commits it when it goes.
    first.setOptionString("fuzz_round_trip", "1", false);
    keys.insert("fuzz_round_trip");
    for (const std::string& key : keys) {
      std::string value;
      if (first.getOptionString(key.c_str(), value, nullptr)) {
        expected[lineBreaksAsBlanks(key)] = lineBreaksAsBlanks(value);
      }
    }
  }

  const std::string saved = qvp_fuzz::readFileAt(path);
  addCandidateKeys(saved, keys);
  qvp::OptionsStore second;
  for (const std::string& key : keys) {
    std::string value;
    const bool present = second.getOptionString(key.c_str(), value, nullptr);
    const auto wanted = expected.find(key);
    FUZZ_REQUIRE(present == (wanted != expected.end()));
    if (present) FUZZ_REQUIRE(value == wanted->second);
  }
  std::string passPhraseAgain;
  FUZZ_REQUIRE(second.getSecretOption(PASS_PHRASE_OPTION, passPhraseAgain, nullptr) == hasPassPhrase);
  FUZZ_REQUIRE(passPhraseAgain == passPhrase);
  return 0;
}
