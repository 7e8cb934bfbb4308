// The FM radio test behind diagnostic code 9: the radio driver "/dev/fm" and the audio
// service's test pipe.
#pragma once

#include "diag/eng_diag_answer.h"

// Code 9 by the request's subtype: on/off, volume, mute, tune, seek, register read and write.
void eng_diag_fm(const diag_req& r);
