// corblet: keeps the modem's NV images in two checksummed copies and serves the modem's
// NV packets on its channel.
#include <exception>
#include <thread>

#include "nv_channel.h"
#include "nv_store.h"

int main(int argc, char** /*argv*/) {
    if (argc > 1) {
        NV_LOG("%s: Usage: corblet\n", "");
        return 0;
    }
    nv_sync_init();
    if (!nv_init_args()) {
        NV_LOG("%s: init args failed,check the system.prop file\n", "");
        return 0;
    }
    nv_init_config();
    nv_load_partitions();
    std::thread(save_task_thread).detach();
    for (;;) {
        channel_open();
        NV_LOG("%s: channel open\n", "");
        reset_packet_buffers();
        reset_sync_state();
        serve_channel();
        NV_LOG("%s: channel close\n", "");
        channel_close();
    }
}
