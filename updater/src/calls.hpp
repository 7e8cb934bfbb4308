// The calls a client makes on the socket: request records, replies and handlers.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client_listener.hpp"
#include "frame.hpp"
#include "package_set.hpp"

namespace updater::calls {

using client_listener::CompletionSender;
using client_listener::OutgoingChannel;
using frame::Json;
using frame::Message;

// What every handler gets from the dispatcher.
struct CallContext {
    std::shared_ptr<update_driver::UpdateDriver> driver;
    OutgoingChannel out;
    CompletionSender done;
    std::shared_ptr<client_listener::ConnectionState> state;
};

using Handler = void (*)(const Message& request, const CallContext& context);
struct CallEntry {
    std::string_view name;
    Handler handler;
};
// The calls in the order the dispatcher compares their names.
std::span<const CallEntry> call_table();

// Serialises `message` and sends it into `out` (dropped when the connection has ended).
void send_message(const Message& message, const OutgoingChannel& out);

Json package_info_json(const package_set::PackageInfo& info);
Json operation_json(const package_set::Operation& op);

// Reply records built by the update calls.
Message call_result_reply(uint32_t id, const std::string& name, bool success,
                          std::optional<std::string> error);
Message test_verify_zip_reply(uint32_t id, const std::string& path, bool success,
                              std::optional<std::string> error);
Message verify_zip_request(uint32_t id, std::string path, std::string cert);

struct VerifyZipResponse {
    std::string path;
    bool success = false;
    std::optional<std::string> error;
};
std::expected<VerifyZipResponse, std::string> read_verify_zip_response(const Json& data);

}  // namespace updater::calls
