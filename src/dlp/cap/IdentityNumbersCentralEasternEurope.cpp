#include "src/dlp/cap/IdentityNumbersCentralEasternEurope.h"

#include "src/dlp/cap/DlpValidatorSupport.h"
