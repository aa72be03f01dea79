#include "src/util/ToolOutputReaders.h"

#include "src/util/StringUtils.h"

namespace qvp {
namespace detail {

namespace {

const char WHITE_SPACE[] = " \t\r\n\v\f";
const char DOMAIN_LINE_START[] = "Active Directory Domain";
// What separates the label from the value.
const char DOMAIN_VALUE_TRIM[] = " \t\n=";

}  // namespace

void FirstLineReader::operator()(const char* piece) {
  if (lines++ != 0) return;
  line = piece;
  str::trimString(line, WHITE_SPACE);
}

void DsConfigAdShowParse::operator()(const char* piece) {
  if (!result.empty()) return;
  std::string line = piece;
  str::trimString(line, WHITE_SPACE);
  const size_t startLength = sizeof(DOMAIN_LINE_START) - 1;
  if (line.compare(0, startLength, DOMAIN_LINE_START) != 0) return;
  std::string value = line.substr(startLength);
  str::trimString(value, DOMAIN_VALUE_TRIM);
  result = value;
}

}  // namespace detail
}  // namespace qvp
