#pragma once
// What the targets of the legacy office readers share: the input opened as a
// FILE*, a reader state whose text goes to a callback of the target, and a text
// callback that only checks and counts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "tests/support/MemoryFile.h"

namespace qvp_fuzz {

class CatdocFuzzInput {
 public:
  CatdocFuzzInput(const uint8_t* data, size_t size, TextOutFunction textOut, void* user)
      : file_(reinterpret_cast<const char*>(data), size) {
    if (file_.get() != nullptr) state_ = catdoc_state_create(textOut, user);
  }
  ~CatdocFuzzInput() { catdoc_state_destroy(state_); }
  CatdocFuzzInput(const CatdocFuzzInput&) = delete;
  CatdocFuzzInput& operator=(const CatdocFuzzInput&) = delete;

  // The state reads `file()` through the plain file functions. False when the file
  // could not be opened or the state not made: nothing to run.
  bool ready() const { return state_ != nullptr; }
  FILE* file() const { return file_.get(); }
  _OleDocState* state() const { return state_; }

 private:
  qvp_test::MemoryFile file_;
  _OleDocState* state_ = nullptr;
};

// Text is handed out as non-empty runs of whole C strings; `state->user` is a
// size_t that counts their bytes.
inline int countCheckedText(const char* text, int length, _OleDocState* state) {
  FUZZ_REQUIRE(text != nullptr && length > 0);
  FUZZ_REQUIRE(std::memchr(text, '\0', static_cast<size_t>(length)) == nullptr);
  *static_cast<size_t*>(state->user) += static_cast<size_t>(length);
  return 0;
}

}  // namespace qvp_fuzz
