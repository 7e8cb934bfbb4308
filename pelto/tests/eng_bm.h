// The bus bandwidth monitor behind diagnostic codes 38 to 42.
#pragma once

#include "diag/eng_diag_answer.h"

// Code 38 + the request's subtype: enable, disable, channel names, time, channel counters.
void eng_diag_bm(int code, const diag_req& r);
