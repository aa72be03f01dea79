#include "src/dlp/cap/PassportLicenceAndHealthNumbers.h"

#include "src/dlp/cap/DlpValidatorSupport.h"
