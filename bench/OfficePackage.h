#pragma once

// Office Open XML packages made with libzip for benchmarks: deflated ZIP
// packages of given parts, and their relationship parts.

#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/FileProbes.h"

namespace qvp_bench {

inline constexpr char RELS_NAMESPACE[] = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr char DOCUMENT_RELATIONSHIPS[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A relationship part with the given (type, target) entries, numbered from rId1.
inline std::string rels(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships xmlns=\"";
  xml += RELS_NAMESPACE;
  xml += "\">";
  int id = 1;
  for (const auto& entry : entries) {
    xml += "<Relationship Id=\"rId" + std::to_string(id++) + "\" Type=\"" + DOCUMENT_RELATIONSHIPS + entry.first +
           "\" Target=\"" + entry.second + "\"/>";
  }
  return xml + "</Relationships>";
}

// A deflated ZIP package of the given parts, in that order.
inline std::string makePackage(const std::vector<std::pair<std::string, std::string>>& parts) {
  char path[] = "/tmp/qvp-zip-bench-XXXXXX";
  const int descriptor = mkstemp(path);
  if (descriptor < 0) return "";
  close(descriptor);
  int error = 0;
  zip_t* archive = zip_open(path, ZIP_TRUNCATE, &error);
  if (archive == nullptr) return "";
  for (const auto& part : parts) {
    zip_source_t* source = zip_source_buffer(archive, part.second.data(), part.second.size(), 0);
    const zip_int64_t index = zip_file_add(archive, part.first.c_str(), source, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
  }
  zip_close(archive);
  std::string bytes = qvp_test::contentOf(path);
  std::remove(path);
  return bytes;
}

}  // namespace qvp_bench
