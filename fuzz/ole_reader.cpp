// The compound-file reader over any bytes: the tables are read, every directory
// entry is listed, and every stream is read whole in pieces and probed with seeks.
// The reader must stay inside its buffers and keep its promises on positions.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz/CatdocFuzzInput.h"
#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "src/dlp/cap/extract/catdoc/OleReader.h"

namespace {

constexpr size_t PIECE = 1032;
// Streams of crafted files can claim up to 4 GiB through looping chains; a bound
// keeps each run short while every code path is still taken.
constexpr int64_t MAX_BYTES_PER_STREAM = 1 << 22;

void readStream(_oleEntry* entry) {
  std::vector<char> buffer(PIECE);
  int64_t total = 0;
  while (total < MAX_BYTES_PER_STREAM) {
    const size_t n = ole_read(buffer.data(), 1, PIECE, entry);
    FUZZ_REQUIRE(n <= PIECE);
    if (n == 0) break;
    total += static_cast<int64_t>(n);
    FUZZ_REQUIRE(ole_tell(entry) == total);
  }
  FUZZ_REQUIRE(total <= entry->length);
  const long middle = static_cast<long>(entry->length / 2);
  if (ole_seek(entry, middle, SEEK_SET) == 0) {
    FUZZ_REQUIRE(ole_tell(entry) == middle);
    char byte = 0;
    FUZZ_REQUIRE(ole_read(&byte, 1, 1, entry) <= 1);
  }
  FUZZ_REQUIRE(ole_seek(entry, 0, 7) == -1);
  ole_seek(entry, -1, SEEK_END);
  FUZZ_REQUIRE(ole_tell(entry) >= 0 && ole_tell(entry) <= entry->length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvp_fuzz::CatdocFuzzInput input(data, size, nullptr, nullptr);
  if (!input.ready()) return 0;
  FILE* file = input.file();
  _OleDocState* state = input.state();
  if (ole_init(file, state) == file) {
    FUZZ_REQUIRE(state->rootEntry != nullptr);
    set_ole_func(state);
    while (_oleEntry* entry = ole_readdir(file, state)) {
      FUZZ_REQUIRE(entry->length >= 0);
      if (ole_open(entry) == 0) readStream(entry);
      FUZZ_REQUIRE(ole_close(entry) == 0);
    }
    set_std_func(state);
  }
  return 0;
}
