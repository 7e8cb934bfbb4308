// The modem's AT command library.
//
//   const char* answer = sendCmd(0, "AT+CGSN\r");   // SIM 0; "\r" may be left out
//   std::string copy = answer;                        // valid until this thread's next call
//
// Here the library talks to the simulated modem: the commands of SIM n go to the channel
// "/dev/quessa" + n, and the answer is what the modem sends back up to and including the
// first line holding "OK" or "ERROR" (at most 5 seconds, then what has come). The modem records
// every command with its SIM (platform/modem, at.record).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The modem's answer for SIM `sim` (0 = first SIM); never null, empty when the modem
// cannot be reached or says nothing.
const char* sendCmd(int sim, const char* command);

#ifdef __cplusplus
}
#endif
