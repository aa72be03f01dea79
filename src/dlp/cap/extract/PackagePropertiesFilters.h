#pragma once

#include <string>

#include "src/dlp/cap/extract/XmlDataFilter.h"

namespace cf {

// Document properties as metadata lines "name = value", one per property.

// docProps/core.xml: title, creator, dates...
class OpenXmlPackageCorePropertiesFilter : public XmlDataFilter {
 public:
  explicit OpenXmlPackageCorePropertiesFilter(const FilterSettings& settings);

 protected:
  void startElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state,
                    bool selfClosing) override;
  void endElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state) override;

 private:
  bool inside_ = false;
};

// docProps/app.xml: the application's properties.
class OpenXmlOfficeExtendedPropertiesFilter : public XmlDataFilter {
 public:
  explicit OpenXmlOfficeExtendedPropertiesFilter(const FilterSettings& settings);

 protected:
  void startElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state,
                    bool selfClosing) override;
  void endElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state) override;

 private:
  bool inside_ = false;
  std::string openProperty_;
};

// docProps/custom.xml: the user's own properties.
class OpenXmlOfficeCustomProperties : public XmlDataFilter {
 public:
  explicit OpenXmlOfficeCustomProperties(const FilterSettings& settings);

 protected:
  void startElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state,
                    bool selfClosing) override;
  void endElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state) override;

 private:
  bool inside_ = false;
};

// meta.xml of an OpenDocument file, user-defined properties under their names.
class OpenDocumentFormatMetadata : public XmlDataFilter {
 public:
  explicit OpenDocumentFormatMetadata(const FilterSettings& settings);

 protected:
  void startElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state,
                    bool selfClosing) override;
  void endElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state) override;

 private:
  bool inside_ = false;
};

}  // namespace cf
