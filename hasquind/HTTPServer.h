// The engineering-mode HTTP server: one request and one response per connection, each
// connection handled by a forked child, served while "persist.sys.hasquind.enable" reads
// "enable".
//
//   HTTPServer server;            // port 1380; HTTPServer server(port) for another
//   server.run();                 // never returns
//
// The state is process-wide (one server per process); the methods work on the current
// request and response of the connection being handled.
#pragma once

#include <string>

class HTTPServer {
  public:
    HTTPServer();
    explicit HTTPServer(int port);

    // 0 and the port set for 1024..65535; else -1 and the port unchanged.
    int setPort(unsigned port);
    unsigned port() const;
    [[noreturn]] void run();

    int initSocket();
    int handleRequest();
    int recvRequest();
    int parseRequest();
    int processRequest();
    int prepareResponse();
    int sendResponse();
    // Builds the 200 response of an engineering command (the dispatcher).
    int processEngRequest();

    static std::string getContentType(const std::string& url);
};

// Reaps finished children (installed for SIGCHLD).
void sigchld_handler(int sig);
