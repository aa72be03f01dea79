#include "src/dlp/cap/IdentityNumbersAmericas.h"

#include "src/dlp/cap/DlpValidatorSupport.h"
