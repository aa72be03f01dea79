// The mail predicates, the multipart filter, the e-mail message filter and the
// Base64 filter over any bytes. Each filter is driven as a chain level drives it:
// each chunk is offered until it is consumed (a failure drops the rest of the
// chunk), then finalUpdate runs until it has nothing more. Every call must stay
// within the output buffer.
//
// The chunk sizes and the output size come from the end of the input
// (FuzzedDataProvider); the rest is the message.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FilterDrive.h"
#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/Base64Filter.h"
#include "src/dlp/cap/extract/EmailMessageFilter.h"
#include "src/dlp/cap/extract/MailContent.h"
#include "src/dlp/cap/extract/MultipartMessageFilter.h"

namespace {

// `everyCallMoves`: every call must read, write or announce something.
void drive(cf::DataFilter& filter, const std::string& bytes, const std::vector<size_t>& chunks, size_t outSize,
           bool everyCallMoves = true) {
  std::vector<char> out(outSize);
  qvp_fuzz::offerInput(filter, bytes, chunks, out, qvp_fuzz::AfterFailure::DROP_CHUNK,
                       [everyCallMoves](int written, const char* before, const char* cursor,
                                        cf::FilterChainState& state) {
                         FUZZ_REQUIRE(!everyCallMoves || written > 0 || cursor > before ||
                                      (state.flags & cf::FilterChainState::CALL_FLAGS) != 0);
                         FUZZ_REQUIRE(!state.metadataOutput());
                       });
  qvp_fuzz::drainOutput(filter, out, 1000000, [](int, cf::FilterChainState&) {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const size_t outSize = input.ConsumeBool() ? input.ConsumeIntegralInRange<size_t>(1, 64) : 65536;
  std::vector<size_t> chunks;
  for (int i = input.ConsumeIntegralInRange<int>(2, 3); i > 0; --i) {
    chunks.push_back(input.ConsumeBool() ? input.ConsumeIntegralInRange<size_t>(1, 64)
                                         : input.ConsumeIntegralInRange<size_t>(1, 300000));
  }
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  cf::hasEmailHeaders(bytes.data(), bytes.size());
  cf::isRfc1341InternetMessageContent(bytes.data(), bytes.size());
  std::string fileName;
  if (cf::isBase64InlinedEmailFile(bytes.data(), bytes.size(), fileName)) {
    FUZZ_REQUIRE(fileName.size() <= std::min<size_t>(bytes.size(), 8000));
  }

  cf::MultipartMessageFilter multipart{cf::FilterSettings()};
  drive(multipart, bytes, chunks, outSize);
  // A filter starts over after finalUpdate.
  drive(multipart, bytes, chunks, outSize);
  cf::EmailMessageFilter message(cf::FilterSettings(), fileName);
  drive(message, bytes, chunks, outSize);
  // A Base64 group is written whole, so that filter needs room for three bytes.
  // The call that meets a byte outside the alphabet ends decoding without taking
  // it; the next call fails.
  cf::Base64Filter base64{cf::FilterSettings()};
  drive(base64, bytes, chunks, std::max<size_t>(outSize, 3), false);
  return 0;
}
