// The file-authorization extension's request record, as a scanner reads it:
// any bytes in a buffer of the record's size.
//
// The reader must look at nothing past the buffer nor past the record's NUL,
// and what it gives back must be parts of the record: the path and the process
// name hold no line feed and lie in the record in that order; an ambiguous
// record has more than two line feeds, a skipped one begins with one.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/scanners/CapScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > qvp::CAP_REQUEST_RECORD_SIZE) size = qvp::CAP_REQUEST_RECORD_SIZE;
  // Exactly the input's size, so that a read past it is caught.
  std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
  if (size != 0) memcpy(buffer.get(), data, size);
  const char* nul = static_cast<const char*>(memchr(buffer.get(), '\0', size));
  const std::string record(buffer.get(), nul == nullptr ? size : static_cast<size_t>(nul - buffer.get()));
  size_t feeds = 0;
  for (char c : record) feeds += c == '\n';

  qvp::CapRequest request;
  const qvp::CapRecordParse parse = qvp::parseCapRequestRecord(buffer.get(), size, request);
  FUZZ_REQUIRE(request.path.find('\n') == std::string::npos);
  FUZZ_REQUIRE(request.processName.find('\n') == std::string::npos);
  FUZZ_REQUIRE(request.action >= qvp::KAUTH_FILE_OPERATION && request.action <= qvp::KAUTH_SCREEN_CAPTURE);
  FUZZ_REQUIRE(request.ambiguous == (feeds > 2));
  if (parse == qvp::CapRecordParse::SKIPPED) {
    FUZZ_REQUIRE(!record.empty() && record[0] == '\n' && feeds <= 2);
    return 0;
  }
  if (feeds == 0) {
    FUZZ_REQUIRE(request.path.empty() && request.processName.empty());
    return 0;
  }
  FUZZ_REQUIRE(record.compare(0, request.path.size() + 1, request.path + "\n") == 0);
  if (feeds >= 2) {
    FUZZ_REQUIRE(record.compare(request.path.size() + 1, request.processName.size() + 1,
                                request.processName + "\n") == 0);
  }
  if (request.action != qvp::KAUTH_FILE_OPERATION) {
    FUZZ_REQUIRE(feeds == 2 && record.size() == request.path.size() + request.processName.size() + 3);
  }
  return 0;
}
