#include "src/dlp/cap/extract/PackageRelationshipsFilter.h"

#include "src/dlp/cap/extract/PackageRelationshipTypes.h"

namespace cf {

OpenPackageRelationshipsFilter::OpenPackageRelationshipsFilter(const FilterSettings& settings,
                                                               const std::string& source, DataFilter* receiver)
    : XmlDataFilter(settings), source_(source), receiver_(receiver) {}

void OpenPackageRelationshipsFilter::startElement(const char*, size_t, char*&, FilterChainState&, bool) {
  if (receiver_ == nullptr) return;
  // Parts of any other vocabulary say nothing about the package.
  if (!rootSeen_) {
    std::string xmlNamespace;
    rootSeen_ = tagName_ == "Relationships" && getAttributeValue("xmlns", xmlNamespace) &&
                xmlNamespace == PACKAGE_RELATIONSHIPS_NAMESPACE;
    return;
  }
  if (tagName_ != "Relationship") return;
  // The target mode of external relationships is not looked at: the receiver keeps
  // hyperlinks as written and never opens a target outside the package.
  std::string type;
  std::string target;
  getAttributeValue("Type", type);
  getAttributeValue("Target", target);
  receiver_->addPackageRelation(source_, type, target);
}

}  // namespace cf
