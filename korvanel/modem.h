// The modem's AT tty channels: their names, the SIM AT channel table, the one-command
// exchange, the answer line reader and token helpers, the feedback channel drains, and
// what the start-up thread learns from the modem.
//
//   char answer[512 + 1];                    // room for the NUL past the answer
//   int n = modem_send_at(-1, "AT+CGMR", answer, sizeof answer - 1, 0);
//   if (n >= 0) answer[n] = '\0';            // the answer is not NUL-terminated
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

// Channel numbers.
constexpr int kFeedbackChannel0 = 0;
constexpr int kSim1Channel = 1;
constexpr int kTelChannel = 2;
constexpr int kFeedbackChannel3 = 3;
constexpr int kSim2Channel = 4;

constexpr int kMaxSimChannels = 2;
constexpr int kDefaultAtTimeout = 5;  // seconds
constexpr size_t kLineBufferSize = 2048;

// The LTE names ("/dev/stty_lteN") when "persist.modem.l.enable" is "1", else the W names.
bool modem_lte_names();
// The device of channel n by the names in use.
std::string modem_channel_name(int n);
// The integer value of the SIM count property of the names in use.
int modem_sim_count();

// The SIM AT channels (index 0 SIM 1, 1 SIM 2), set by the start-up thread.
struct sim_channel_table {
    int fd[kMaxSimChannels] = {-1, -1};
    int count = 0;
};
// Copies of the table and the descriptor of SIM `index` (-1 when not open).
sim_channel_table sim_channels();
int sim_channel_fd(int index);
void set_sim_channels(const sim_channel_table& table);

// Held by the start-up and the call test for their whole command sequences, and by each
// SIM check exchange: exchanges on one channel must not overlap.
extern std::mutex g_at_mutex;

// One command and its answer lines up to the final result line: the bytes stored in out
// (at most out_size, not NUL-terminated), or -1. fd below 0 is SIM 1's channel; a timeout
// of 0 or less is 5 s.
int modem_send_at(int fd, const char* command, char* out, size_t out_size, int timeout);
// The same on a given descriptor (the telephony test channel).
int tel_send_at(int fd, const char* command, char* out, size_t out_size, int timeout);

// The next answer line of the channel (without its line end), valid until the next call for
// the same channel; null at the end of the stream or on a read error. Each channel has its
// own reader state.
const char* at_read_line(int fd);
// Drops the reader state of a channel that is being closed.
void at_reader_forget(int fd);
// Whether a line is a final result line: 1 success ("OK"), -1 failure ("ERROR", "+CME
// ERROR: ...", "+CMS ERROR: ..."), 0 any other line.
int at_final_result(const char* line);

// Token helpers over an answer text that they change in place; a null cursor is none.
int at_skip_to_colon(char** cursor);
char* at_next_token(char** cursor);
int at_next_int(char** cursor, int* value);

// The drain thread body of a feedback channel.
void test_channel_init(int fd);
// Opens the two feedback channels and starts one detached drain thread for each.
void test_tel_init();

// What the start-up thread read from the modem (empty texts when it could not).
struct modem_info {
    std::string version;
    std::string cali[3];
    std::string imei[kMaxSimChannels];
    bool ready = false;
};
modem_info get_modem_info();
// The modem version text.
std::string get_modem_version();
// The start-up thread body.
void modem_init_func();
// True when "persist.radio.ssda.testmode" is "3".
bool isLteOnly();

// Of an "AT+CREG?" answer: 1 when its mode is 2 and its state is 1, 5 or 8, else 0.
int creg_registered(char* answer);
// Of an "AT+EUICC?" answer: the SIM state (the first integer after "EUICC" and its ":"), or
// -1 when there is none.
int euicc_state(char* answer);
