// The Excel workbook reader over any bytes, read as a plain workbook stream: the
// records drive the sheet, the shared-string table and the number formats. Every
// read must stay inside the record and the table, and the text handed out is a
// run of whole C strings.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/catdoc/ExcelText.h"
#include "src/dlp/cap/catdoc/OleDocState.h"
#include "src/dlp/cap/catdoc/OleReader.h"

namespace {

int checkText(const char* text, int length, _OleDocState* state) {
  FUZZ_REQUIRE(text != nullptr && length > 0);
  FUZZ_REQUIRE(std::memchr(text, '\0', static_cast<size_t>(length)) == nullptr);
  *static_cast<size_t*>(state->user) += static_cast<size_t>(length);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bytes.push_back('\0');  // fmemopen wants a buffer even for no input
  FILE* file = fmemopen(&bytes[0], size, "rb");
  if (file == nullptr) return 0;
  size_t produced = 0;
  _OleDocState* state = catdoc_state_create(checkText, &produced);
  if (state != nullptr) {
    set_std_func(state);
    do_table(file, state);
    // Whatever stopped the workbook, nothing of its sheet is left behind.
    FUZZ_REQUIRE(state->rowCount == 0 && state->pendingFormulaCell == nullptr);
  }
  catdoc_state_destroy(state);
  fclose(file);
  return 0;
}
