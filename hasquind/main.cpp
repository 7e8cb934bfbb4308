// hasquind: the engineering-mode HTTP service.
//
//   hasquind [PORT]      (PORT 1024..65535, default 1380)
#include <cutils/properties.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "ATProcesser.h"
#include "HTTPServer.h"
#include "Log.h"

int main(int argc, char** argv) {
    // A write over a file-size limit fails with its error instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    QLOGD("------main---------");
    QLOGD("------reboot test closed---------");
    char firstboot[PROPERTY_VALUE_MAX];
    property_get("persist.sys.isfirstboot", firstboot, "true");
    if (std::strncmp(firstboot, "true", 4) == 0) {
        QLOGD("is first boot");
        set_arm_log(0);
        set_log_level(0);
        property_set("persist.sys.isfirstboot", "false");
    }
    if (argc == 2) {
        HTTPServer server(std::atoi(argv[1]));
        // A refused port is an error of the caller, not a reason to serve on another one.
        if (server.port() == 0) return 1;
        server.run();
    }
    HTTPServer server;
    server.run();
}
