#pragma once

class TiXmlElement;

namespace contextual {

class RulePack;

// Reads the rule-pack document whose root element is `root` (of any name). Every
// "Rules" child of the root is read in document order; the rules and entities in
// them are appended to `pack` one by one, each complete. References are left for
// the pack to link. Elements and attributes the document grammar does not know
// are skipped silently; missing ones take their defaults.
//
// The grammar, inside "Rules":
//   Entity id patternsProximity(300) recommendedConfidence(75)
//     Pattern confidenceLevel(50)
//       IdMatch idRef | Match idRef | Any minMatches(0) maxMatches(2147483647)
//                                           Match idRef ...
//   Keyword id | FileType id | FileSize id   (the first child element is "Group";
//     each of its children's text is one lower-cased term or size item)
//   Function id name                          (each child of its first "Parameters"
//     that has text is one parameter)
//   Regex id                                  (its text is the expression)
// Numbers are read as leadingInteger reads them, widened with their sign.
void readRulePackDocument(const TiXmlElement& root, RulePack& pack);

}  // namespace contextual
