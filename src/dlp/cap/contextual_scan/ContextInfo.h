#pragma once

#include <cstdint>
#include <string>

namespace contextual {

// What the rules of an entity look at when they confirm one finding: built once
// per finding and shared by every rule evaluated for it.
struct ContextInfo {
  // The text around the finding, lower-cased.
  std::string text;
  // The MIME type of the file, as the caller passed it.
  std::string mimeType;
  // The size of the file in bytes.
  std::int64_t fileSize = 0;
};

}  // namespace contextual
