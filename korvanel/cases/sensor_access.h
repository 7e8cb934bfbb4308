// Sensors reached as Linux input event devices found by their device names.
#pragma once

// The first "/dev/input/event0" to "event9" (up to the first missing one) whose device
// name contains `text`, opened read-only and non-blocking; -1 when none.
int get_sensor_name(const char* text);
