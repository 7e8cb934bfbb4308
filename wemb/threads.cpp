#include "threads.h"

#include "wemb.h"

// Started in this order while capture is on; each sets its own running flag.
const std::vector<capture_thread> capture_threads = {
    {"stream_log_handler", stream_log_handler, &stream_running},
    {"snapshot_log_handler", snapshot_log_handler, &snapshot_running},
    {"notify_log_handler", notify_log_handler, &notify_running},
    {"bt_log_handler", bt_log_handler, &bt_running},
    {"tcp_log_handler", tcp_log_handler, &tcp_running},
    {"modem_log_handler", modem_log_handler, &modem_running},
    {"kmemleak_handler", kmemleak_handler, &kmemleak_running},
};
