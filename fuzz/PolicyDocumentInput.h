#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "src/dlp/cap/SoapAdapter.h"

namespace qvp_fuzz {

// A fuzz input read as a stored policy document. The adapter parses it first, as
// a load does (which also keeps white space in texts from then on); the target
// then walks a document of its own, whose elements it may hand to anything.
struct PolicyDocumentInput {
  cf::SoapAdapter adapter{"m"};
  TiXmlDocument document;

  // The document's root element; null when the input is not XML.
  TiXmlElement* parse(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!adapter.parse(text) || !cf::parseXmlText(document, text)) return nullptr;
    return document.RootElement();
  }
};

}  // namespace qvp_fuzz
