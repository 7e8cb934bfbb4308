// The client socket: connections, their frames, and the one queue of calls.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "frame.hpp"

namespace updater::update_driver {
class UpdateDriver;
}

namespace updater::client_listener {

using frame::Message;

class Connection;

// The outgoing messages of one connection; any number of holders may send into it.
// After the connection has ended (its input closed), what is sent is dropped.
class OutgoingChannel {
  public:
    OutgoingChannel() = default;
    explicit OutgoingChannel(std::weak_ptr<Connection> c, uint64_t connection_id)
        : connection_(std::move(c)), connection_id_(connection_id) {}
    // Sends serialised message bytes (the payload of one frame).
    void send(std::string payload) const;
    // Which connection this channel writes to (0: none).
    uint64_t connection_id() const { return connection_id_; }
    // Whether answers can still come over this connection: false once its input has ended.
    // Stable while the state lock is held (a connection ends under it).
    bool connected() const;

  private:
    std::weak_ptr<Connection> connection_;
    uint64_t connection_id_ = 0;
};

struct ConnectionState;

// Signals that a call has finished; the receiving side runs the next queued request.
class CompletionSender {
  public:
    CompletionSender() = default;
    // The receiving side runs on `executor` (a connection's own worker, or the server task's);
    // `limit`: how many signals it takes (0: any number).
    CompletionSender(const std::shared_ptr<ConnectionState>& state,
                     boost::asio::any_io_executor executor, size_t limit = 0);
    void send() const;

  private:
    friend class DeferredCompletions;
    struct Receiver;
    std::shared_ptr<Receiver> receiver_;
};

// A call that waits for answers to its own requests.
class PendingCall {
  public:
    virtual ~PendingCall() = default;
    // The answer with the request's id, and the channels of the frame that carried it.
    virtual void on_answer(const Message& answer, const OutgoingChannel& out,
                           const CompletionSender& done) = 0;
    // The connection that the answer would come from has ended.
    virtual void on_connection_closed(uint32_t id) = 0;
};

struct PendingEntry {
    std::shared_ptr<PendingCall> call;
    uint64_t connection_id = 0;  // the connection the request was sent on
};

struct Waiting {
    Message message;
    OutgoingChannel out;
    CompletionSender done;
};

// The one client state of the daemon, guarded by `lock` (taken before the driver lock).
struct ConnectionState : std::enable_shared_from_this<ConnectionState> {
    std::mutex lock;
    std::map<uint32_t, PendingEntry> pending;
    std::shared_ptr<update_driver::UpdateDriver> driver;
    std::deque<Waiting> queue;
    bool busy = false;
    boost::asio::any_io_executor executor;  // where completion signals run
};

// The message of a frame's payload (logged; nothing after logging why it is none).
std::optional<Message> read_frame(std::string_view payload);

// State lock held by the caller for the four below.
// An answer goes to the call that waits for it, a request runs or waits in the queue.
void handle_message(ConnectionState& state, Message message, const OutgoingChannel& out,
                    const CompletionSender& done);
// read_frame, then handle_message.
void handle_frame(ConnectionState& state, std::string_view payload, const OutgoingChannel& out,
                  const CompletionSender& done);
void dispatch_message(ConnectionState& state, const Message& message, const OutgoingChannel& out,
                      const CompletionSender& done);
void dispatch_next_queued(ConnectionState& state);

// Counts one connection on a worker for as long as it is held. A plain counter, not a
// shared hold: releasing the seat of a failed accept, when descriptors have run out, makes
// no virtual call (whose type check in a sanitizer build needs a descriptor).
class Seat {
  public:
    Seat() = default;
    explicit Seat(std::atomic<unsigned>& count) : count_(&count) { count.fetch_add(1); }
    Seat(Seat&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
    Seat& operator=(Seat&& other) noexcept {
        std::swap(count_, other.count_);
        return *this;
    }
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;
    ~Seat() {
        if (count_) count_->fetch_sub(1);
    }

  private:
    std::atomic<unsigned>* count_ = nullptr;
};

// Where a new connection runs (its tasks, one after another), and its seat there, which
// the connection holds while it lives.
struct ConnectionPlace {
    boost::asio::any_io_executor executor;
    Seat seat;
};
using PlaceConnection = std::function<ConnectionPlace()>;

class Listener {
  public:
    // Opens the socket at `socket_path`; logs the failure and gives nothing on error. The
    // server task runs on `executor`, each accepted connection where `place` says.
    static std::unique_ptr<Listener> open(const boost::asio::any_io_executor& executor,
                                          const std::string& socket_path,
                                          std::shared_ptr<update_driver::UpdateDriver> driver,
                                          PlaceConnection place);
    ~Listener();
    const std::shared_ptr<ConnectionState>& state() const { return state_; }
    // The periodic work: runs on `strand` (the server task's) and calls `done` when it has
    // ended; while it waits asynchronously, connections are still accepted.
    using Tick =
        std::function<void(boost::asio::any_io_executor strand, std::function<void()> done)>;
    // Starts the server task: accepting, and `tick` every `interval_seconds`, the first
    // one interval from now.
    void serve(uint64_t interval_seconds, Tick tick);

  private:
    struct Impl;
    explicit Listener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<ConnectionState> state_;
};

}  // namespace updater::client_listener
