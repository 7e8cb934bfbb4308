// The client socket's bytes, received in arbitrary pieces: the length prefix cut into
// frames, each payload read as a Message, its data through the record readers, and the
// message handed to the frame handler and the dispatcher with a driver over a scratch
// package tree. The calls that reach the update server or wait for the client's answers
// (check, update_package, test_verify_zip) are read but not dispatched: no network here.
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "calls.hpp"
#include "client_listener.hpp"
#include "codec.hpp"
#include "frame.hpp"
#include "update_driver.hpp"

using namespace updater;
namespace fs = std::filesystem;

namespace {

// No thread runs this context. Handlers posted to it wait until the input loop calls poll(), so
// they run on the fuzzing thread.
boost::asio::io_context g_io;
// Built once and kept for the whole run: what one input changes in the driver or the scratch tree
// is still there for the next.
std::shared_ptr<client_listener::ConnectionState> g_state;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Each key is asked for as required and as optional text, whatever the message is called. The
// results are dropped, since the point is that no data breaks the readers.
void read_records(const frame::Json& data) {
    auto reader = frame::RecordReader::open(data);
    if (!reader) return;
    for (const char* key : {"name", "version", "path", "error", "cert", "requirement"}) {
        (void)reader->string(key);
        (void)reader->optional_string(key);
    }
    (void)reader->u32("id");
    (void)reader->boolean("success");
    (void)calls::read_verify_zip_response(data);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const fs::path base = "/tmp/updater";
    for (const char* set : {"factory", "running/installed", "running/available"}) {
        write(base / set / "root-1.0.0.toml",
              "name = \"root\"\nversion = \"1.0.0\"\ndownload_size = 0\ndisk_size = 0\n"
              "[dependencies]\nclock = \"1\"\n");
        write(base / set / "clock-1.0.0.toml",
              "name = \"clock\"\nversion = \"1.0.0\"\ndownload_size = 10\ndisk_size = 20\n"
              "files = [\"bin/clock\"]\n");
    }
    // Stands only among the available packages, so there is a newer clock than the installed
    // 1.0.0.
    write(base / "running/available/clock-1.2.0.toml",
          "name = \"clock\"\nversion = \"1.2.0\"\ndownload_size = 10\ndisk_size = 30\n");
    config::Config config;
    config.factory_path = base / "factory";
    config.running_path = base / "running";
    config.root_path = base / "root";
    config.base_url = "http://127.0.0.1:9/updates";
    config.socket_path = base / "socket";
    config.cert_type = "production";
    g_state = std::make_shared<client_listener::ConnectionState>();
    g_state->driver = update_driver::UpdateDriver::create(config);
    g_state->executor = g_io.get_executor();
    // Stops at once, because every input would otherwise run against a missing driver.
    if (!g_state->driver) {
        std::fprintf(stderr, "the scratch package tree does not load\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the piece length, 1 to 32: byte 0 gives 1 and byte 255 gives 255 % 32 +
    // 1 = 32. It is then dropped from the data.
    const size_t piece = data[0] % 32 + 1;
    ++data;
    --size;
    codec::ReadBuffer buffer;
    const codec::FrameCodec codec;
    for (size_t at = 0; at < size; at += piece) {
        // The last piece is cut to what is left: 10 bytes in pieces of 4 arrive as 4, 4 and 2.
        buffer.append(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at));
        // One piece may complete several frames or none, so the buffer is drained before more
        // bytes are added.
        while (auto payload = codec.decode(buffer)) {
            auto message = frame::deserialize(*payload);
            if (!message) continue;
            read_records(message->data);
            (void)frame::message_to_json(*message);
            if (message->name == "check" || message->name == "update_package" ||
                message->name == "test_verify_zip")
                continue;
            {
                // Held for the handler call and released before poll(), so that a completion which
                // takes the same lock does not block on its own thread.
                std::lock_guard lock(g_state->lock);
                client_listener::handle_frame(
                    *g_state, *payload, client_listener::OutgoingChannel{},
                    client_listener::CompletionSender(g_state, g_io.get_executor()));
            }
            g_io.poll();
            // A context that runs out of work is stopped, and later polls would run nothing
            // without this.
            g_io.restart();
        }
    }
    // Clears what this input left waiting, so that the next one does not start with a busy
    // connection.
    std::lock_guard lock(g_state->lock);
    g_state->queue.clear();
    g_state->busy = false;
    return 0;
}
