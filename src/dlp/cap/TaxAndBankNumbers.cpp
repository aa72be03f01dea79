#include "src/dlp/cap/TaxAndBankNumbers.h"

#include "src/dlp/cap/DlpValidatorSupport.h"
