#include "src/dlp/cap/IdentityNumbersWesternEurope.h"

#include "src/dlp/cap/DlpValidatorSupport.h"
