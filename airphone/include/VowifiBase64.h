// Base64 with the standard alphabet and "=" padding, for the SIM's authentication data.
#pragma once

#include <string>

#include "VowifiExport.h"

VOWIFI_EXPORT std::string base64_encode(char* data, unsigned length);
// Decodes up to the end, the first "=" or the first character outside the alphabet.
VOWIFI_EXPORT std::string base64_decode(std::string& text);
