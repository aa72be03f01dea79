#include "src/dlp/cap/contextual_scan/RulePackDocument.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "src/dlp/cap/LowerCase.h"
#include "src/dlp/cap/contextual_scan/CtxEntity.h"
#include "src/dlp/cap/contextual_scan/LeadingInteger.h"
#include "src/dlp/cap/contextual_scan/Match.h"
#include "src/dlp/cap/contextual_scan/Pattern.h"
#include "src/dlp/cap/contextual_scan/RulePack.h"
#include "src/dlp/cap/contextual_scan/Rules.h"

namespace contextual {

namespace {

// The white space the XML parser condenses.
bool isWhiteSpace(char c) { return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr; }

// Byte-order marks the parser skips with the white space before a text.
bool startsWithByteOrderMark(const std::string& text, std::size_t at) {
  static const char* const MARKS[] = {"\xEF\xBB\xBF", "\xEF\xBF\xBE", "\xEF\xBF\xBF"};
  for (const char* mark : MARKS) {
    if (text.compare(at, 3, mark) == 0) return true;
  }
  return false;
}

// `text` as the XML parser gives it when it condenses white space: leading white
// space and byte-order marks dropped, every run of white space inside made one
// blank, none at the end. Condensed text comes out unchanged.
std::string condensed(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (isWhiteSpace(text[at])) {
      ++at;
    } else if (startsWithByteOrderMark(text, at)) {
      at += 3;
    } else {
      break;
    }
  }
  std::string out;
  out.reserve(text.size() - at);
  bool pendingBlank = false;
  for (; at < text.size(); ++at) {
    if (isWhiteSpace(text[at])) {
      pendingBlank = true;
      continue;
    }
    if (pendingBlank) out.push_back(' ');
    pendingBlank = false;
    out.push_back(text[at]);
  }
  return out;
}

// The element's text: its first child node when that is text. Whether the parser
// condenses white space is one switch for the whole process, turned off for good
// by the first SOAP reply; plain text is condensed here, so the pack reads the same
// whichever way the switch stands. CDATA, which the parser never condenses, is
// taken as written. False when the element has no text.
bool elementText(const TiXmlElement& element, std::string& out) {
  const TiXmlNode* first = element.FirstChild();
  const TiXmlText* text = first != nullptr ? first->ToText() : nullptr;
  if (text == nullptr) return false;
  out = text->CDATA() ? text->ValueStr() : condensed(text->ValueStr());
  return true;
}

std::string elementTextOrEmpty(const TiXmlElement& element) {
  std::string text;
  elementText(element, text);
  return text;
}

std::string textAttribute(const TiXmlElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value != nullptr ? value : "";
}

// A present attribute is read as a number even when it holds none (giving 0);
// negative numbers keep their sign in the 64-bit value.
std::int64_t numericAttribute(const TiXmlElement& element, const char* name, std::int64_t defaultValue) {
  const char* value = element.Attribute(name);
  return value != nullptr ? leadingInteger(value) : defaultValue;
}

std::uint64_t unsignedAttribute(const TiXmlElement& element, const char* name, std::uint64_t defaultValue) {
  return static_cast<std::uint64_t>(numericAttribute(element, name, static_cast<std::int64_t>(defaultValue)));
}

bool isNamed(const TiXmlElement& element, const char* name) { return element.ValueStr() == name; }

template <typename Visit>
void forEachChildElement(const TiXmlElement& parent, Visit visit) {
  for (const TiXmlElement* child = parent.FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    visit(*child);
  }
}

std::shared_ptr<Match> readAny(const TiXmlElement& element) {
  auto any = std::make_shared<AnyMatch>(unsignedAttribute(element, "minMatches", AnyMatch::DEFAULT_MIN_MATCHES),
                                        unsignedAttribute(element, "maxMatches", AnyMatch::DEFAULT_MAX_MATCHES));
  // Only plain references are counted; nested groups and identity references are not.
  forEachChildElement(element, [&](const TiXmlElement& child) {
    if (isNamed(child, "Match")) any->addSubMatch(std::make_shared<Match>(textAttribute(child, "idRef")));
  });
  return any;
}

Pattern readPattern(const TiXmlElement& element) {
  Pattern pattern(unsignedAttribute(element, "confidenceLevel", Pattern::DEFAULT_CONFIDENCE_LEVEL));
  forEachChildElement(element, [&](const TiXmlElement& child) {
    if (isNamed(child, "IdMatch")) {
      pattern.addMatchRef(std::make_shared<IdMatch>(textAttribute(child, "idRef")));
    } else if (isNamed(child, "Match")) {
      pattern.addMatchRef(std::make_shared<Match>(textAttribute(child, "idRef")));
    } else if (isNamed(child, "Any")) {
      pattern.addMatchRef(readAny(child));
    }
  });
  return pattern;
}

std::shared_ptr<CtxEntity> readEntity(const TiXmlElement& element) {
  auto entity = std::make_shared<CtxEntity>(
      textAttribute(element, "id"),
      unsignedAttribute(element, "patternsProximity", CtxEntity::DEFAULT_PATTERNS_PROXIMITY),
      unsignedAttribute(element, "recommendedConfidence", CtxEntity::DEFAULT_RECOMMENDED_CONFIDENCE));
  forEachChildElement(element, [&](const TiXmlElement& child) {
    if (isNamed(child, "Pattern")) entity->addPattern(readPattern(child));
  });
  return entity;
}

// Calls `addItem` with the lower-cased text (empty when none) of every child of
// the element's "Group". Only the element's first child element is looked at:
// when that is not the group, the rule has no items.
template <typename AddItem>
void forEachGroupItem(const TiXmlElement& element, AddItem addItem) {
  const TiXmlElement* group = element.FirstChildElement();
  if (group == nullptr || !isNamed(*group, "Group")) return;
  forEachChildElement(*group, [&](const TiXmlElement& item) {
    const std::string text = elementTextOrEmpty(item);
    addItem(cf::toLowerCase(text.data(), text.data() + text.size()));
  });
}

std::shared_ptr<Rule> readKeyword(const TiXmlElement& element) {
  auto rule = std::make_shared<KeywordRule>(textAttribute(element, "id"));
  forEachGroupItem(element, [&](std::string term) { rule->addTermRuleItem(std::move(term), rule->getId()); });
  return rule;
}

std::shared_ptr<Rule> readFileType(const TiXmlElement& element) {
  auto rule = std::make_shared<FileTypeRule>(textAttribute(element, "id"));
  forEachGroupItem(element, [&](std::string term) { rule->addTermRuleItem(std::move(term), rule->getId()); });
  return rule;
}

std::shared_ptr<Rule> readFileSize(const TiXmlElement& element) {
  auto rule = std::make_shared<FileSizeRule>(textAttribute(element, "id"));
  forEachGroupItem(element, [&](const std::string& item) { rule->addFilesizeRuleItem(item); });
  return rule;
}

std::shared_ptr<Rule> readFunction(const TiXmlElement& element) {
  auto rule = std::make_shared<FunctionRule>(textAttribute(element, "id"), textAttribute(element, "name"));
  if (const TiXmlElement* parameters = element.FirstChildElement("Parameters")) {
    forEachChildElement(*parameters, [&](const TiXmlElement& parameter) {
      std::string text;
      if (elementText(parameter, text)) rule->addFctRuleParam(std::move(text), rule->name());
    });
  }
  return rule;
}

std::shared_ptr<Rule> readRegex(const TiXmlElement& element) {
  return std::make_shared<RegexRule>(textAttribute(element, "id"), elementTextOrEmpty(element));
}

struct RuleReader {
  const char* element;
  std::shared_ptr<Rule> (*read)(const TiXmlElement&);
};

const RuleReader RULE_READERS[] = {
    {"Keyword", readKeyword},   {"FileType", readFileType}, {"FileSize", readFileSize},
    {"Function", readFunction}, {"Regex", readRegex},
};

void readRules(const TiXmlElement& rules, RulePack& pack) {
  forEachChildElement(rules, [&](const TiXmlElement& child) {
    if (isNamed(child, "Entity")) {
      pack.addEntity(readEntity(child));
      return;
    }
    for (const RuleReader& reader : RULE_READERS) {
      if (isNamed(child, reader.element)) {
        pack.addRule(reader.read(child));
        return;
      }
    }
  });
}

}  // namespace

void readRulePackDocument(const TiXmlElement& root, RulePack& pack) {
  forEachChildElement(root, [&](const TiXmlElement& child) {
    if (isNamed(child, "Rules")) readRules(child, pack);
  });
}

}  // namespace contextual
