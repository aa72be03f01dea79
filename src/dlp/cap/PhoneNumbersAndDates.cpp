#include "src/dlp/cap/PhoneNumbersAndDates.h"

#include "src/dlp/cap/DlpValidatorSupport.h"
