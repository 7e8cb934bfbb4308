// The daemon's asynchronous task runtime: one worker thread per processor, each running an
// event loop of its own. A connection is placed on one worker for its whole life, so the
// thread that sees its socket ready also decodes the frame, runs the call and writes the
// reply: a frame costs no hand-over between workers (which, on a busy machine, means waiting
// for another thread to get a processor).
//
//   runtime::Runtime rt(std::thread::hardware_concurrency());
//   auto listener = Listener::open(rt.server_executor(), path, driver,
//                                  [&rt] { return rt.place_connection(); });
//   listener->serve(...);
//   rt.run();  // returns once the runtime has no task left
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <vector>

#include "client_listener.hpp"

namespace updater::runtime {

class Runtime {
  public:
    // `workers` threads (at least one).
    explicit Runtime(unsigned workers);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The first worker's loop, where the listener's server task runs.
    boost::asio::any_io_executor server_executor() const;
    // The worker for a new connection: the one with the fewest connections, other than the
    // server's while there is another one (so that the periodic check, which runs on the
    // server task, holds up no connection). The connection counts there while it holds the
    // returned seat. Called from the server task only.
    client_listener::ConnectionPlace place_connection();
    // Runs the first worker on the calling thread and the others on threads of their own.
    // Returns when the server's worker has nothing left to do and then every other worker
    // has finished its tasks.
    void run();

  private:
    struct Loop;
    // The connections of each worker; they outlive the loops, whose tasks hold seats.
    std::unique_ptr<std::atomic<unsigned>[]> seats_;
    std::vector<std::unique_ptr<Loop>> loops_;
};

}  // namespace updater::runtime
