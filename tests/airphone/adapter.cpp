/*
 * Drives the library from outside through local sockets: one lasting connection that carries
 * events, and short ones that send a command and close. Bytes enter the lasting connection through
 * fill, which appends them both to a buffer that next_event consumes and to a full copy that
 * wait_raw measures; end of file is remembered and ends further reading. The waiting methods turn
 * their duration into a fixed end time, so several small reads share one limit. Other helpers
 * build registration texts and cut up logs.
 */
#include "adapter.hpp"

#include <json/reader.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>

namespace airphone_test {

namespace {

// Connects to the reserved socket `name`, retrying until it listens or `deadline` passes;
// -1 when it never did.
int connect_when_listening(const phone::Root& root, std::string_view name,
                           phone::Duration deadline = phone::Duration(10000)) {
    int fd = -1;
    // The lambda keeps the latest result in fd, so after a timeout the caller gets the failed
    // attempt's negative value.
    phone::wait_until([&] { return (fd = root.connect_reserved(name)) >= 0; }, deadline);
    return fd;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A signal can interrupt write before a byte moves; that is retried, while other errors
        // and a zero result give up.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

Adapter::Adapter(const phone::Root& root, phone::Duration deadline)
    : fd_(connect_when_listening(root, kAdapterSocket, deadline)) {}

Adapter::~Adapter() { close(); }

void Adapter::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Adapter::write(std::string_view bytes) { return write_all(fd_, bytes); }

bool Adapter::fill(phone::Duration deadline) {
    if (eof_ || fd_ < 0) return false;
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(deadline.count()));
    // A timeout or a failed poll leaves eof_ unset, so false from here does not mean that the
    // connection ended.
    if (ready <= 0) return false;
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    // Zero is the peer's close; a read error is treated the same way.
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    pending_.append(buf, static_cast<size_t>(n));
    raw_.append(buf, static_cast<size_t>(n));
    return true;
}

std::optional<std::string> Adapter::next_event(phone::Duration deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // The adapter frames the library's texts as the library frames its own: braces.
        const size_t start = pending_.find('{');
        if (start != std::string::npos) {
            // Depth starts at zero on each pass, because an incomplete object is scanned again
            // from its first brace after more bytes arrive.
            int depth = 0;
            for (size_t i = start; i < pending_.size(); ++i) {
                if (pending_[i] == '{') ++depth;
                if (pending_[i] == '}' && --depth == 0) {
                    std::string event = pending_.substr(start, i - start + 1);
                    // Drops the event and whatever stood before its brace: from x{"a":{}}{"b" the
                    // event is {"a":{}}, and {"b" stays until more bytes come.
                    pending_.erase(0, i + 1);
                    return event;
                }
            }
        }
        const auto left =
            std::chrono::duration_cast<phone::Duration>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(left)) return std::nullopt;
    }
}

bool Adapter::wait_closed(phone::Duration deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!eof_) {
        const auto left =
            std::chrono::duration_cast<phone::Duration>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // The result is ignored, since false stands for both a timeout and end of file; the loop's
        // own checks tell them apart.
        fill(left);
    }
    return true;
}

bool Adapter::wait_raw(size_t size, phone::Duration deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // next_event takes nothing out of raw_, so the size counts from the start of the connection.
    while (raw_.size() < size) {
        const auto left =
            std::chrono::duration_cast<phone::Duration>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(left)) return raw_.size() >= size;
    }
    return true;
}

bool host_send(const phone::Root& root, std::string_view socket,
               const std::vector<std::string>& texts) {
    const int fd = connect_when_listening(root, socket);
    if (fd < 0) return false;
    std::string all;
    for (auto& t : texts) all += t + "\n";
    const bool written = write_all(fd, all);
    ::close(fd);
    return written;
}

std::string ims_fire(const phone::Root& root, const std::vector<std::string>& fields) {
    std::vector<std::string> all{"fire"};
    all.insert(all.end(), fields.begin(), fields.end());
    return ims_command(root, all);
}

std::string ims_command(const phone::Root& root, const std::vector<std::string>& fields) {
    const int fd = connect_when_listening(root, "lemon_ctl");
    if (fd < 0) return "error: no socket";
    std::string line;
    for (auto& f : fields) line += (line.empty() ? "" : "\t") + f;
    // A single word holds no TAB: the stand-in then splits at blanks, which is the same.
    line += "\n";
    std::string reply;
    if (write_all(fd, line)) {
        // Read byte by byte up to the newline, which is not kept; a close before it gives what
        // came so far.
        char c;
        while (::read(fd, &c, 1) == 1 && c != '\n') reply += c;
    }
    ::close(fd);
    return reply;
}

std::vector<std::string> ims_journal(const phone::Root& root) {
    std::vector<std::string> out;
    const std::string text = root.read_file("/data/misc/ims/journal.log").value_or("");
    size_t start = 0;
    // A last piece without a newline is left out, so an entry still being written is not returned
    // as a whole one.
    for (size_t pos; (pos = text.find('\n', start)) != std::string::npos; start = pos + 1)
        out.push_back(text.substr(start, pos - start));
    return out;
}

Json::Value parse_event(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) return {};
    return v;
}

void install_ping(const phone::Root& root) {
    for (const char* name : {"ping", "ping6"}) {
        std::filesystem::path link = root.host(std::string("/system/bin/") + name);
        std::filesystem::create_directories(link.parent_path());
        // Throws when the link already exists, so this can run once per root.
        std::filesystem::create_symlink(phone::program("ping"), link);
    }
}

std::string reg_open() { return R"({"groupId":"mtcRegGrp","eventId":0,"args":{"arg1":"acc"}})"; }

std::string reg_start() { return R"({"groupId":"mtcRegGrp","eventId":1})"; }

std::string reg_settings(const std::string& password, const std::string& realm) {
    // The identity is used twice, alone as arg5 and behind "sip:" as arg8, so both follow the
    // realm.
    const std::string impi = "310260123456789@" + realm;
    return R"({"groupId":"mtcRegGrp","eventId":2,"args":{"arg1":0,"arg2":"op",)"
           R"("arg3":"356938035643809","arg4":"310260123456789","arg5":")" +
           impi + R"(","arg6":")" + password + R"(","arg7":")" + realm + R"(","arg8":"sip:)" +
           impi + R"(","arg9":3,"arg10":0,"arg11":"","arg12":"aa:bb:cc:dd:ee:ff","arg13":1}})";
}

std::vector<std::string> after_marker(const std::vector<std::string>& lines,
                                      std::string_view marker) {
    std::vector<std::string> out;
    for (auto& l : lines) {
        const size_t pos = l.find(marker);
        if (pos != std::string::npos) out.push_back(l.substr(pos + marker.size()));
    }
    return out;
}

}  // namespace airphone_test
