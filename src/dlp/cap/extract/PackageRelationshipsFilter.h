#pragma once

#include <string>

#include "src/dlp/cap/extract/XmlDataFilter.h"

namespace cf {

// Reads a relationships part of an Office package and registers each
// relationship of `source` (empty for the package root) with `receiver`, the
// package's ZIP filter, which then knows the role of every later part.
class OpenPackageRelationshipsFilter : public XmlDataFilter {
 public:
  OpenPackageRelationshipsFilter(const FilterSettings& settings, const std::string& source, DataFilter* receiver);

 protected:
  void startElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state,
                    bool selfClosing) override;

 private:
  std::string source_;
  DataFilter* receiver_;
  bool rootSeen_ = false;
};

}  // namespace cf
