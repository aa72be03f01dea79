// The Excel workbook reader over any bytes, read as a plain workbook stream: the
// records drive the sheet, the shared-string table and the number formats. Every
// read must stay inside the record and the table, and the text handed out is a
// run of whole C strings.

#include <cstddef>
#include <cstdint>

#include "fuzz/CatdocFuzzInput.h"
#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/catdoc/ExcelText.h"
#include "src/dlp/cap/extract/catdoc/OleDocState.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t produced = 0;
  qvp_fuzz::CatdocFuzzInput input(data, size, qvp_fuzz::countCheckedText, &produced);
  if (!input.ready()) return 0;
  _OleDocState* state = input.state();
  do_table(input.file(), state);
  // Whatever stopped the workbook, nothing of its sheet is left behind.
  FUZZ_REQUIRE(state->rowCount == 0 && state->pendingFormulaCell == nullptr);
  return 0;
}
