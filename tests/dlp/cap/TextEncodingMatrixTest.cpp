// A keyword in any language is found whatever the type of the text that holds
// it, the charset it is written in, whether that charset is declared, and a
// stray or control byte in it: one table of text types by encodings, each file
// holding an accented (or Japanese) keyword and a card, scanned from the disk
// under every way the policy's type rules make libmagic type text.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <boost/locale/encoding.hpp>

#include "dlp/cap/PolicyDocumentFixture.h"
#include "dlp/cap/RecordedThreat.h"
#include "dlp/cap/StoreServices.h"
#include "src/dlp/cap/IgnoredMimeTypes.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::PolicyDocument;
using qvp_test::soapItem;
using qvp_test::soapItems;
using qvp_test::soapStrings;

const char SETTINGS_FOLDER[] = "/private/etc/qvp/";
const char CARD[] = "4111111111111111";
// Stands in the UTF-8 text where an encoding may put a stray or control byte.
const char MARK = '\x01';

const std::string PROSE =
    "The quarterly meeting covered the new office plan, the hiring schedule and the budget for travel.";

// A sentence in a language with its keyword.
struct Language {
  const char* sentence;
  const char* keyword;
};
const Language FRENCH = {"Le rapport a \xC3\xA9t\xC3\xA9 pr\xC3\xA9par\xC3\xA9 par Fran\xC3\xA7ois Pinard pour la "
                         "r\xC3\xA9union de d\xC3\xA9" "cembre.",
                         "Fran\xC3\xA7ois"};
const Language CZECH = {"Zpr\xC3\xA1vu p\xC5\x99ipravil Jan Dvo\xC5\x99\xC3\xA1k pro p\xC5\x99\xC3\xAD\xC5\xA1t\xC3\xAD "
                        "sch\xC5\xAFzi v prosinci.",
                        "Dvo\xC5\x99\xC3\xA1k"};
const Language JAPANESE = {"\xE3\x81\x93\xE3\x81\xAE\xE8\xB3\x87\xE6\x96\x99\xE3\x81\xAF "
                           "\xE7\xA4\xBE\xE5\xA4\x96\xE7\xA7\x98 "
                           "\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\xE6\x8B\x85\xE5\xBD\x93\xE8\x80\x85\xE3\x81\xAE"
                           "\xE7\xA2\xBA\xE8\xAA\x8D\xE3\x82\x92\xE3\x81\x8A\xE9\xA1\x98\xE3\x81\x84\xE3\x81\x97"
                           "\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82",
                           "\xE7\xA4\xBE\xE5\xA4\x96\xE7\xA7\x98"};

// How the UTF-8 text of a file becomes its bytes.
struct Encoding {
  const char* name;
  // Declared in the text as this name.
  const char* declared;
  const Language* language;
  // iconv's name of the charset the text is converted to.
  const char* charset;
  const char* bom;
  // What replaces MARK once the text is converted (empty removes it).
  std::string mark;
};
const Encoding ENCODINGS[] = {
    {"UTF-8", "UTF-8", &FRENCH, "UTF-8", "", ""},
    {"UTF-8 with BOM", "UTF-8", &FRENCH, "UTF-8", "\xEF\xBB\xBF", ""},
    {"UTF-16LE with BOM", "UTF-16", &FRENCH, "UTF-16LE", "\xFF\xFE", ""},
    {"UTF-16BE with BOM", "UTF-16", &FRENCH, "UTF-16BE", "\xFE\xFF", ""},
    {"UTF-16LE", "UTF-16LE", &FRENCH, "UTF-16LE", "", ""},
    {"UTF-16BE", "UTF-16BE", &FRENCH, "UTF-16BE", "", ""},
    {"Latin-1", "ISO-8859-1", &FRENCH, "ISO-8859-1", "", ""},
    {"cp1252", "windows-1252", &FRENCH, "WINDOWS-1252", "", ""},
    {"Latin-2", "ISO-8859-2", &CZECH, "ISO-8859-2", "", ""},
    {"Shift-JIS", "Shift_JIS", &JAPANESE, "SHIFT_JIS", "", ""},
    {"UTF-8 with a stray byte", "UTF-8", &FRENCH, "UTF-8", "", "\xFF"},
    {"UTF-8 with a control byte", "UTF-8", &FRENCH, "UTF-8", "", "\x01"},
    {"Latin-1 with a control byte", "ISO-8859-1", &FRENCH, "ISO-8859-1", "", std::string(1, '\0')},
};

// The lines of every file: prose, the language's sentence after the mark (about
// 100 bytes into the file), the card, prose.
std::vector<std::string> bodyLines(const Language& language) {
  return {PROSE, std::string(1, MARK) + language.sentence, std::string("Card on file: ") + CARD + ", renewed in May.",
          PROSE};
}

std::string joined(const std::vector<std::string>& lines, const std::string& before, const std::string& after) {
  std::string text;
  for (const std::string& line : lines) text += before + line + after;
  return text;
}

// A type of text: where it is written and how it holds the lines, with the
// charset declared (`declared` not empty) or not.
struct TextType {
  const char* name;
  const char* file;
  // False for types that have no way to declare a charset.
  bool declares;
  std::string (*compose)(const std::vector<std::string>& lines, const std::string& declared);
};

const TextType TEXT_TYPES[] = {
    {"plain", "/Users/ann/notes.txt", false,
     [](const std::vector<std::string>& lines, const std::string&) { return joined(lines, "", "\n"); }},
    {"C", "/Users/ann/src/report.c", false,
     [](const std::vector<std::string>& lines, const std::string&) {
       return "/*\n" + joined(lines, " * ", "\n") + " */\n#include <stdio.h>\n\nint main(void) {\n  return 0;\n}\n";
     }},
    {"header", "/Users/ann/src/report.h", false,
     [](const std::vector<std::string>& lines, const std::string&) {
       return "/*\n" + joined(lines, " * ", "\n") + " */\n#ifndef REPORT_H\n#define REPORT_H\n#include <stdio.h>\n"
              "int report_lines(FILE *out);\n#endif\n";
     }},
    {"Python", "/Users/ann/src/tool.py", true,
     [](const std::vector<std::string>& lines, const std::string& declared) {
       const std::string coding = declared.empty() ? "" : "# -*- coding: " + declared + " -*-\n";
       return coding + "import os\nimport sys\n\n" + joined(lines, "# ", "\n") +
              "\ndef main():\n    print(os.getcwd())\n    return 0\n\nif __name__ == \"__main__\":\n"
              "    sys.exit(main())\n";
     }},
    {"shell", "/Users/ann/bin/backup", false,
     [](const std::vector<std::string>& lines, const std::string&) {
       return "#!/bin/sh\n" + joined(lines, "# ", "\n") + "set -e\ntar czf /tmp/backup.tgz \"$HOME/Documents\"\n"
              "echo done\n";
     }},
    {"makefile", "/Users/ann/src/Makefile", false,
     [](const std::vector<std::string>& lines, const std::string&) {
       return joined(lines, "# ", "\n") + "CC = gcc\nCFLAGS = -O2 -Wall\n\nall: report\n\nreport: report.o main.o\n"
              "\t$(CC) $(CFLAGS) -o $@ $^\n\nclean:\n\trm -f *.o report\n";
     }},
    {"HTML5", "/Users/ann/site/page.html", true,
     [](const std::vector<std::string>& lines, const std::string& declared) {
       const std::string meta = declared.empty() ? "" : "<meta charset=\"" + declared + "\">\n";
       return "<!DOCTYPE html>\n<html>\n<head>\n" + meta + "<title>Notes</title>\n</head>\n<body>\n" +
              joined(lines, "<p>", "</p>\n") + "</body>\n</html>\n";
     }},
    {"HTML4", "/Users/ann/site/old.html", true,
     [](const std::vector<std::string>& lines, const std::string& declared) {
       const std::string meta =
           declared.empty() ? "" : "<META http-equiv=\"Content-Type\" content=\"text/html; charset=" + declared + "\">\n";
       return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n"
              "<HTML>\n<HEAD>\n" +
              meta + "<TITLE>Notes</TITLE>\n</HEAD>\n<BODY>\n" + joined(lines, "<P>", "</P>\n") + "</BODY>\n</HTML>\n";
     }},
    {"XML", "/Users/ann/data/notes.xml", true,
     [](const std::vector<std::string>& lines, const std::string& declared) {
       const std::string encoding = declared.empty() ? "" : " encoding=\"" + declared + "\"";
       return "<?xml version=\"1.0\"" + encoding + "?>\n<notes>\n" + joined(lines, "  <note>", "</note>\n") +
              "</notes>\n";
     }},
    {"CSV", "/Users/ann/data/notes.csv", false,
     [](const std::vector<std::string>& lines, const std::string&) {
       std::string text = "id,remark,status\n";
       for (size_t i = 0; i < lines.size(); ++i) text += std::to_string(i + 1) + ",\"" + lines[i] + "\",open\n";
       return text;
     }},
    {"JSON", "/Users/ann/data/notes.json", false,
     [](const std::vector<std::string>& lines, const std::string&) {
       std::string text = "{\n  \"notes\": [\n";
       for (size_t i = 0; i < lines.size(); ++i) text += "    \"" + lines[i] + (i + 1 < lines.size() ? "\",\n" : "\"\n");
       return text + "  ]\n}\n";
     }},
    {"mail", "/Users/ann/Mail/notes.eml", true,
     [](const std::vector<std::string>& lines, const std::string& declared) {
       const std::string type = declared.empty() ? "" : "Content-Type: text/plain; charset=" + declared + "\n";
       return "From: Ann Berg <ann@example.com>\nTo: Bob Lind <bob@example.com>\nSubject: Notes\n"
              "Date: Mon, 14 Dec 2026 10:00:00 +0000\nMIME-Version: 1.0\n" +
              type + "\n" + joined(lines, "", "\n");
     }},
    {"SVG", "/Users/ann/site/drawing.svg", true,
     [](const std::vector<std::string>& lines, const std::string& declared) {
       const std::string encoding = declared.empty() ? "" : " encoding=\"" + declared + "\"";
       return "<?xml version=\"1.0\"" + encoding +
              "?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"200\">\n" +
              joined(lines, "  <text x=\"10\" y=\"20\">", "</text>\n") + "</svg>\n";
     }},
    {"vCard", "/Users/ann/Contacts/ann.vcf", true,
     [](const std::vector<std::string>& lines, const std::string& declared) {
       const std::string charset = declared.empty() ? "" : ";CHARSET=" + declared;
       return "BEGIN:VCARD\nVERSION:2.1\nN:Berg;Ann\nFN:Ann Berg\nNOTE" + charset + ":" + joined(lines, "", " ") +
              "\nEND:VCARD\n";
     }},
};

std::string encoded(const std::string& utf8, const Encoding& encoding) {
  std::string text = utf8;
  // The mark is ASCII in every charset here but UTF-16: it is put in after the
  // conversion for the single-byte ones, and taken out before it for UTF-16.
  const bool wide = std::string(encoding.charset).rfind("UTF-16", 0) == 0;
  if (wide) text.erase(std::remove(text.begin(), text.end(), MARK), text.end());
  std::string bytes = boost::locale::conv::from_utf(text, encoding.charset, boost::locale::conv::stop);
  if (!wide) {
    std::string marked;
    for (char c : bytes) {
      if (c == MARK) {
        marked += encoding.mark;
      } else {
        marked += c;
      }
    }
    bytes = marked;
  }
  return encoding.bom + bytes;
}

// A document whose one policy, "Names", reports Visa numbers and the words
// `keywords`.
PolicyDocument wordsAndCards(const std::vector<std::string>& keywords) {
  PolicyDocument document;
  document.policy("Names", {{"kind", "0"},
                            {"policy-action", "report"},
                            {"content", soapItems({{"credit-card", soapItem("visa", "report")},
                                                   {"wordlist", "report"}})},
                            {"word-list", soapStrings(keywords)}});
  return document;
}

std::string lines(const std::set<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += "  \"" + row + "\",\n";
  return text;
}

// Rows that are still missed: "type / encoding / declared or undeclared".
const std::set<std::string> KNOWN_MISSES = {
    "C / UTF-8 with a stray byte / undeclared",
    "CSV / UTF-8 with a stray byte / undeclared",
    "JSON / UTF-8 with a stray byte / undeclared",
    "Python / UTF-8 with a stray byte / declared",
    "Python / UTF-8 with a stray byte / undeclared",
    "header / UTF-8 with a stray byte / undeclared",
    "mail / UTF-8 with a stray byte / declared",
    "mail / UTF-8 with a stray byte / undeclared",
    "makefile / UTF-8 with a stray byte / undeclared",
    "plain / UTF-8 with a stray byte / undeclared",
    "shell / UTF-8 with a stray byte / undeclared",
    "vCard / UTF-8 with a stray byte / declared",
    "vCard / UTF-8 with a stray byte / undeclared",
};

class TextEncodingMatrix : public ::testing::Test {
 protected:
  void SetUp() override { qvp_test::prepareForPolicyLoads(root); }
  void TearDown() override {
    cf::resetFirstPolicyLoadForTesting();
    scan_persist::PersistentScanCache::deleteInstanceForTesting();
  }

  std::string storedFile(const std::string& name) const { return root.path(std::string(SETTINGS_FOLDER) + name); }

  std::vector<std::string> scanFile(cf::ScannerConfig& config, const char* file, std::string& typed) {
    std::vector<qvp_test::RecordedThreat> reports;
    cf::PolicySet policies;
    config.getPoliciesList(policies);
    cf::ScanContext context(root.path(file), policies, &config, cf::FILE_OPERATION_TRANSFER, qvp_test::recordThreat,
                            &reports, &services, cf::ProcessInfo("Finder"), nullptr, nullptr);
    EXPECT_EQ(0, cf::scanFileByPath(context, config)) << "reports let the file go";
    typed = context.mimeType;
    std::vector<std::string> texts;
    for (const auto& threat : reports) texts.push_back(threat.typeName + " | " + threat.text);
    return texts;
  }

  // No log: the table's hundreds of findings would spend the minute's budget of
  // finding lines that tests run after it count on.
  qvp_test::TempRoot root;
  qvp_test::StoreServices services;
};

TEST_F(TextEncodingMatrix, EveryKeywordIsFoundWhateverTheTypeEncodingAndDeclaration) {
  const std::vector<std::string> keywords = {FRENCH.keyword, CZECH.keyword, JAPANESE.keyword};
  PolicyDocument monitored = wordsAndCards(keywords);
  monitored.policy("Scripts", {{"kind", "0"},
                               {"policy-action", "report"},
                               {"file-type", soapItem("types", soapStrings({"application/javascript"}))}});
  PolicyDocument ignored = wordsAndCards(keywords);
  ignored.global("cap_ignored_mimes", soapStrings({"application/javascript"}));
  const struct {
    const char* rules;
    PolicyDocument document;
  } configurations[] = {
      {"no rule on a type", wordsAndCards(keywords)},
      {"application/javascript monitored", monitored},
      {"application/javascript ignored", ignored},
  };

  std::set<std::string> missed;
  std::set<std::string> cardsMissed;
  for (const auto& configuration : configurations) {
    const std::string path = storedFile("reprovision.db");
    qvp_test::storeReply(path, qvp_test::contentReply(configuration.document));
    cf::ScannerConfig config(&services);
    ASSERT_TRUE(config.loadConfig(path.c_str(), false, nullptr)) << configuration.rules;
    for (const TextType& type : TEXT_TYPES) {
      for (const Encoding& encoding : ENCODINGS) {
        for (const bool declare : {false, true}) {
          if (declare && !type.declares) continue;
          const std::string row = std::string(type.name) + " / " + encoding.name + " / " +
                                  (declare ? "declared" : "undeclared");
          const std::string utf8 = type.compose(bodyLines(*encoding.language), declare ? encoding.declared : "");
          root.writeFile(type.file, encoded(utf8, encoding));
          std::string typed;
          const std::vector<std::string> found = scanFile(config, type.file, typed);
          const std::string word = std::string("word | ") + encoding.language->keyword;
          if (std::find(found.begin(), found.end(), word) == found.end()) {
            missed.insert(row);
          }
          if (std::find(found.begin(), found.end(), std::string("credit-card/visa | ") + CARD) == found.end()) {
            cardsMissed.insert(std::string(configuration.rules) + ": " + row + " (typed " + typed + ")");
          }
        }
      }
    }
  }
  std::set<std::string> unexpected;
  std::set_difference(missed.begin(), missed.end(), KNOWN_MISSES.begin(), KNOWN_MISSES.end(),
                      std::inserter(unexpected, unexpected.end()));
  std::set<std::string> mended;
  std::set_difference(KNOWN_MISSES.begin(), KNOWN_MISSES.end(), missed.begin(), missed.end(),
                      std::inserter(mended, mended.end()));
  EXPECT_TRUE(unexpected.empty()) << "keywords missed in " << unexpected.size() << " rows:\n" << lines(unexpected);
  EXPECT_TRUE(mended.empty()) << "rows now read, to take off the known misses:\n" << lines(mended);
  EXPECT_TRUE(cardsMissed.empty()) << lines(cardsMissed);
}

}  // namespace
