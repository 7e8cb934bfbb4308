#include "client_listener.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "calls.hpp"
#include "codec.hpp"
#include "logging.hpp"
#include "update_driver.hpp"
#include "utils.hpp"

namespace updater::client_listener {

namespace asio = boost::asio;
using Stream = asio::local::stream_protocol;

namespace {

constexpr const char* kTarget = "updater::client_listener";
std::atomic<uint64_t> g_next_connection{1};

// The pending calls that wait on `connection_id` end: their answers cannot come any more.
void connection_closed(ConnectionState& state, uint64_t connection_id) {
    std::vector<std::pair<uint32_t, std::shared_ptr<PendingCall>>> ended;
    for (auto it = state.pending.begin(); it != state.pending.end();) {
        if (it->second.connection_id == connection_id) {
            ended.emplace_back(it->first, it->second.call);
            it = state.pending.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [id, call] : ended) call->on_connection_closed(id);
}

}  // namespace

struct CompletionSender::Receiver {
    std::weak_ptr<ConnectionState> state;
    boost::asio::any_io_executor executor;
    size_t limit = 0;
    std::atomic<size_t> taken{0};
};

// Completion signals sent on a thread while it handles a frame (or a completion) under the
// state lock: they run when that handling is over, still under the lock and on the same
// thread, so the next queued request starts without a hand-over to another worker.
class DeferredCompletions {
  public:
    explicit DeferredCompletions(ConnectionState& state) : state_(state), outer_(current_) {
        current_ = this;
    }
    ~DeferredCompletions() { current_ = outer_; }
    DeferredCompletions(const DeferredCompletions&) = delete;
    DeferredCompletions& operator=(const DeferredCompletions&) = delete;

    // Keeps the signal when this thread is handling the receiver's state.
    static bool defer(const std::shared_ptr<CompletionSender::Receiver>& receiver) {
        if (!current_ || receiver->state.lock().get() != &current_->state_) return false;
        current_->signals_.push_back(receiver);
        return true;
    }

    // One signal taken: false when its receiver takes no more.
    static bool take(CompletionSender::Receiver& receiver) {
        return receiver.limit == 0 || receiver.taken.fetch_add(1) < receiver.limit;
    }

    // The signals kept so far, and those of the requests that they start.
    void run() {
        while (!signals_.empty()) {
            auto receiver = std::move(signals_.front());
            signals_.pop_front();
            if (take(*receiver)) dispatch_next_queued(state_);
        }
    }

  private:
    static thread_local DeferredCompletions* current_;
    ConnectionState& state_;
    DeferredCompletions* outer_;
    std::deque<std::shared_ptr<CompletionSender::Receiver>> signals_;
};

thread_local DeferredCompletions* DeferredCompletions::current_ = nullptr;

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(Stream::socket socket, std::shared_ptr<ConnectionState> state, Seat seat)
        : id(g_next_connection.fetch_add(1)),
          seat_(std::move(seat)),
          socket_(std::move(socket)),
          state_(std::move(state)),
          done_(state_, socket_.get_executor()) {}

    const uint64_t id;

    OutgoingChannel channel() { return OutgoingChannel(weak_from_this(), id); }
    // Whether the input has ended; set under the state lock.
    bool ended() const { return ended_.load(); }

    void start() {
        // Writes are tried at once and wait for the socket only when it is full.
        boost::system::error_code ignored;
        socket_.non_blocking(true, ignored);
        read();
    }

    // From any thread: queue the payload and let the writer take it.
    void enqueue(std::string payload) {
        {
            std::lock_guard l(out_mu_);
            if (closed_) return;
            outq_.push_back(std::move(payload));
        }
        if (HoldWrites::holds(this)) return;  // written once the frames are handled
        // Inline when already on the connection's own worker (a completion that ran a request).
        asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->flush(); });
    }

  private:
    void read() {
        socket_.async_read_some(asio::buffer(chunk_),
                                [self = shared_from_this()](boost::system::error_code ec,
                                                            size_t n) { self->on_read(ec, n); });
    }

    void on_read(boost::system::error_code ec, size_t n) {
        if (ec == asio::error::eof) {
            if (!buffer_.empty()) read_failed("bytes remaining on stream");
            return end();
        }
        if (ec) {
            read_failed(ec.message());
            return end();
        }
        buffer_.append(chunk_.data(), n);
        {
            // Replies made while the frames are handled are written after the state lock
            // is released, so that the lock is held only for the calls themselves.
            HoldWrites hold(this);
            for (;;) {
                // A frame too long to buffer ends the connection before its payload is read.
                if (auto length = codec_.next_length(buffer_);
                    length && *length > codec::kMaxPayload) {
                    ULOG_ERROR(kTarget) << "Refusing a frame of " << *length << " bytes (at most "
                                        << codec::kMaxPayload << "): closing the connection";
                    hold.release();
                    return end();
                }
                auto payload = codec_.decode(buffer_);
                if (!payload) break;
                auto message = read_frame(*payload);
                if (!message) continue;
                std::lock_guard lock(state_->lock);
                DeferredCompletions completions(*state_);
                handle_message(*state_, std::move(*message), channel(), done_);
                completions.run();
            }
        }
        flush();
        read();
    }

    // Marks this thread as handling frames of `c` (on its worker): what is queued for `c`
    // meanwhile waits for the flush that follows.
    class HoldWrites {
      public:
        explicit HoldWrites(Connection* c) : outer_(held_) { held_ = c; }
        ~HoldWrites() { release(); }
        HoldWrites(const HoldWrites&) = delete;
        HoldWrites& operator=(const HoldWrites&) = delete;
        void release() { held_ = outer_; }
        static bool holds(const Connection* c) { return held_ == c; }

      private:
        static thread_local Connection* held_;
        Connection* outer_;
    };

    void read_failed(const std::string& text) {
        ULOG_ERROR(kTarget) << "Error in filter_map: " << text;
        ULOG_ERROR(kTarget) << "Error in take_while: ()";
    }

    // The input has ended: what was queued until now is still written, later messages
    // are dropped; calls that wait for answers from this client end.
    void end() {
        {
            std::lock_guard l(out_mu_);
            closed_ = true;
        }
        closing_ = true;
        flush();
        std::lock_guard lock(state_->lock);
        ended_.store(true);
        connection_closed(*state_, id);
    }

    void flush() {
        if (writing_) return;
        for (;;) {
            {
                std::lock_guard l(out_mu_);
                while (!outq_.empty() && wbuf_.size() < codec::kWriteHighWater) {
                    codec_.encode(outq_.front(), wbuf_);
                    outq_.pop_front();
                }
            }
            if (wbuf_.empty()) {
                if (closing_) {
                    boost::system::error_code ignored;
                    socket_.shutdown(Stream::socket::shutdown_both, ignored);
                    socket_.close(ignored);
                }
                return;
            }
            // What the socket takes now is written at once; only the rest waits for it.
            boost::system::error_code ec;
            const size_t n = socket_.write_some(asio::buffer(wbuf_), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) break;
            if (ec && ec != asio::error::interrupted) return write_failed();
            wbuf_.erase(0, n);
        }
        writing_ = true;
        asio::async_write(socket_, asio::buffer(wbuf_),
                          [self = shared_from_this()](boost::system::error_code ec, size_t) {
                              self->writing_ = false;
                              self->wbuf_.clear();
                              if (ec) return self->write_failed();
                              self->flush();
                          });
    }

    // The client cannot be written to any more: what is queued for it is dropped.
    void write_failed() {
        wbuf_.clear();
        std::lock_guard l(out_mu_);
        closed_ = true;
        outq_.clear();
    }

    Seat seat_;  // its place on the runtime
    Stream::socket socket_;
    std::shared_ptr<ConnectionState> state_;
    CompletionSender done_;
    codec::FrameCodec codec_;
    codec::ReadBuffer buffer_;
    std::array<char, 65536> chunk_{};
    std::mutex out_mu_;
    std::deque<std::string> outq_;
    bool closed_ = false;
    std::atomic<bool> ended_{false};
    // Only on the connection's worker (its tasks run one after another there):
    std::string wbuf_;
    bool writing_ = false;
    bool closing_ = false;
};

thread_local Connection* Connection::HoldWrites::held_ = nullptr;

void OutgoingChannel::send(std::string payload) const {
    if (auto c = connection_.lock()) c->enqueue(std::move(payload));
}

bool OutgoingChannel::connected() const {
    auto c = connection_.lock();
    return c && !c->ended();
}

CompletionSender::CompletionSender(const std::shared_ptr<ConnectionState>& state,
                                   boost::asio::any_io_executor executor, size_t limit)
    : receiver_(std::make_shared<Receiver>()) {
    receiver_->state = state;
    receiver_->executor = std::move(executor);
    receiver_->limit = limit;
}

void CompletionSender::send() const {
    if (!receiver_ || DeferredCompletions::defer(receiver_)) return;
    asio::post(receiver_->executor, [receiver = receiver_] {
        if (!DeferredCompletions::take(*receiver)) return;
        auto state = receiver->state.lock();
        if (!state) return;
        std::lock_guard lock(state->lock);
        DeferredCompletions completions(*state);
        dispatch_next_queued(*state);
        completions.run();
    });
}

std::optional<Message> read_frame(std::string_view payload) {
    ULOG_DEBUG(kTarget) << "New Frame: " << utils::lossy_utf8(payload);
    auto message = frame::deserialize(payload);
    if (!message) {
        ULOG_ERROR(kTarget) << "Failed to deserialize message: "
                            << frame::debug_text(message.error());
        return std::nullopt;
    }
    return std::move(*message);
}

void handle_frame(ConnectionState& state, std::string_view payload, const OutgoingChannel& out,
                  const CompletionSender& done) {
    if (auto message = read_frame(payload)) handle_message(state, std::move(*message), out, done);
}

void handle_message(ConnectionState& state, Message message, const OutgoingChannel& out,
                    const CompletionSender& done) {
    if (auto it = state.pending.find(message.id); it != state.pending.end()) {
        if (it->second.connection_id != out.connection_id()) {
            ULOG_ERROR(kTarget) << "Dropped answer " << message.name << "#" << message.id
                                << ": it did not come from the connection its request was sent on";
            return;
        }
        ULOG_DEBUG(kTarget) << "Found a handler for message " << message.name << "#" << message.id;
        auto call = it->second.call;
        state.pending.erase(it);
        call->on_answer(message, out, done);
        return;
    }
    if (state.busy) {
        state.queue.push_back(Waiting{std::move(message), out, done});
        return;
    }
    dispatch_message(state, message, out, done);
}

namespace {
// Runs the call; false when the name is no call.
bool run_call(ConnectionState& state, const Message& message, const OutgoingChannel& out,
              const CompletionSender& done) {
    for (const auto& entry : calls::call_table()) {
        if (entry.name != message.name) continue;
        state.busy = true;
        entry.handler(message,
                      calls::CallContext{state.driver, out, done, state.shared_from_this()});
        return true;
    }
    ULOG_ERROR(kTarget) << "Unexpected message: " << message.name;
    return false;
}
}  // namespace

void dispatch_message(ConnectionState& state, const Message& message, const OutgoingChannel& out,
                      const CompletionSender& done) {
    run_call(state, message, out, done);
}

void dispatch_next_queued(ConnectionState& state) {
    for (;;) {
        if (state.queue.empty()) {
            state.busy = false;
            return;
        }
        Waiting next = std::move(state.queue.front());
        state.queue.pop_front();
        if (run_call(state, next.message, next.out, next.done)) return;
    }
}

struct Listener::Impl {
    explicit Impl(const asio::any_io_executor& ex)
        : strand(asio::make_strand(ex)), acceptor(strand), timer(strand), pause(strand) {}
    asio::strand<asio::any_io_executor> strand;
    Stream::acceptor acceptor;
    asio::steady_timer timer;
    asio::steady_timer pause;  // between failed accepts
    std::shared_ptr<ConnectionState> state;
    PlaceConnection place;
    Listener::Tick tick;
    std::chrono::steady_clock::duration interval{};
    std::chrono::steady_clock::time_point due{};

    void accept() {
        ConnectionPlace where = place();
        acceptor.async_accept(
            where.executor, [this, seat = std::move(where.seat)](boost::system::error_code ec,
                                                                 Stream::socket socket) mutable {
                if (ec) {
                    if (ec == asio::error::would_block || ec == asio::error::interrupted ||
                        ec == asio::error::try_again || ec == asio::error::connection_aborted)
                        return accept();
                    // Out of descriptors or memory: the waiting clients stay queued; accepting
                    // goes on after a pause that doubles up to a second while it keeps failing.
                    backoff = std::clamp(backoff * 2, kMinBackoff, kMaxBackoff);
                    ULOG_ERROR(kTarget) << "Error in for_each: " << ec.message()
                                        << " (accepting again in " << backoff.count() << " ms)";
                    pause.expires_after(backoff);
                    pause.async_wait([this](boost::system::error_code) { accept(); });
                    return;
                }
                backoff = std::chrono::milliseconds(0);
                on_connection(std::move(socket), std::move(seat));
                accept();
            });
    }
    static constexpr std::chrono::milliseconds kMinBackoff{10};
    static constexpr std::chrono::milliseconds kMaxBackoff{1000};
    std::chrono::milliseconds backoff{0};

    void on_connection(Stream::socket socket, Seat seat) {
        const int fd = socket.native_handle();
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ULOG_DEBUG(kTarget) << "Got connection: UnixStream { fd: " << fd
                            << ", local: " << utils::quoted(local_path) << ", peer: (unnamed) }";
        auto connection = std::make_shared<Connection>(std::move(socket), state, std::move(seat));
        {
            std::lock_guard lock(state->driver->lock);
            state->driver->client_channel = connection->channel();
            state->driver->client_state = state;
        }
        connection->start();
    }

    void schedule() {
        due += interval;
        timer.expires_at(due);
        timer.async_wait([this](boost::system::error_code ec) {
            if (ec) return;
            if (!tick) return schedule();
            tick(strand, [this] { asio::post(strand, [this] { schedule(); }); });
        });
    }

    std::string local_path;
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), state_(impl_->state) {}
Listener::~Listener() = default;

std::unique_ptr<Listener> Listener::open(const asio::any_io_executor& executor,
                                         const std::string& socket_path,
                                         std::shared_ptr<update_driver::UpdateDriver> driver,
                                         PlaceConnection place) {
    auto fail = [&](const std::string& text) -> std::unique_ptr<Listener> {
        ULOG_ERROR(kTarget) << "Unable to bind socket at " << socket_path << " : " << text;
        return nullptr;
    };
    struct stat st {};
    if (::lstat(socket_path.c_str(), &st) == 0) ::unlink(socket_path.c_str());
    sockaddr_un addr{};
    if (socket_path.size() >= sizeof addr.sun_path)
        return fail("path must be shorter than SUN_LEN");
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(utils::os_error(errno));
    const auto len =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_path.size() + 1);
    // Clients of the daemon's user and group only.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 ||
        ::chmod(socket_path.c_str(), 0660) != 0 || ::listen(fd, 128) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(utils::os_error(err));
    }
    auto impl = std::make_unique<Impl>(executor);
    boost::system::error_code ec;
    impl->acceptor.assign(Stream(), fd, ec);
    if (ec) {
        ::close(fd);
        return fail(ec.message());
    }
    impl->local_path = socket_path;
    impl->place = std::move(place);
    ULOG_DEBUG(kTarget) << "Starting socket listener";
    impl->state = std::make_shared<ConnectionState>();
    impl->state->driver = std::move(driver);
    impl->state->executor = executor;
    return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

void Listener::serve(uint64_t interval_seconds, Tick tick) {
    // Very long periods saturate instead of overflowing the clock.
    constexpr uint64_t kMaxSeconds = 100ull * 365 * 24 * 3600;
    impl_->interval = std::chrono::seconds(std::min(interval_seconds, kMaxSeconds));
    impl_->tick = std::move(tick);
    impl_->due = std::chrono::steady_clock::now();
    asio::post(impl_->strand, [impl = impl_.get()] {
        impl->schedule();
        impl->accept();
    });
}

}  // namespace updater::client_listener
