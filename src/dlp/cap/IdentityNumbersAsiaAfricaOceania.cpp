#include "src/dlp/cap/IdentityNumbersAsiaAfricaOceania.h"

#include "src/dlp/cap/DlpValidatorSupport.h"
