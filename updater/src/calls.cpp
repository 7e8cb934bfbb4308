#include "calls.hpp"

#include <mutex>

#include "logging.hpp"
#include "semver.hpp"
#include "update_driver.hpp"

namespace updater::calls {

namespace {

constexpr const char* kTarget = "updater::calls";

using frame::RecordReader;

// Sends the reply and then the completion signal.
void finish(const Message& request, const CallContext& ctx, Json data) {
    send_message(Message{request.name, request.id, std::move(data)}, ctx.out);
    ctx.done.send();
}

// A request whose record cannot be read gets no reply; the next request still runs.
void refuse(const Message& request, const CallContext& ctx, const std::string& error) {
    ULOG_ERROR(kTarget) << "Invalid " << request.name << " request: " << error;
    ctx.done.send();
}

Json query_reply(const std::string& name, bool success, const std::optional<std::string>& version,
                 const std::optional<std::string>& error) {
    Json data = Json::object();
    if (error) data["error"] = *error;
    data["name"] = name;
    data["success"] = success;
    if (version) data["version"] = *version;
    return data;
}

std::expected<RecordReader, std::string> open_record(const Message& m) { return RecordReader::open(m.data); }

void handle_ping_pong(const Message& request, const CallContext& ctx) {
    auto r = open_record(request);
    auto what = r ? r->u32("what") : std::expected<uint32_t, std::string>(std::unexpected(r.error()));
    if (!what) return refuse(request, ctx, what.error());
    finish(request, ctx, Json{{"what", *what}});
}

void handle_status(const Message& request, const CallContext& ctx) {
    if (auto r = open_record(request); !r) return refuse(request, ctx, r.error());
    auto& driver = *ctx.driver;
    Json operations = Json::array();
    std::string status;
    {
        std::lock_guard lock(driver.lock);
        auto ops = package_set::compute_operations(driver.installed, "root", driver.available);
        if (!ops) {
            ULOG_ERROR(kTarget) << "Error in full_status: " << package_set::debug_text(ops.error());
        } else {
            for (const auto& op : *ops) operations.push_back(operation_json(op));
        }
        std::lock_guard cell(driver.state->lock);
        status = update_driver::debug_text(driver.state->state);
    }
    finish(request, ctx, Json{{"operations", std::move(operations)}, {"status", status}});
}

void handle_check(const Message& request, const CallContext& ctx) {
    if (auto r = open_record(request); !r) return refuse(request, ctx, r.error());
    {
        std::lock_guard lock(ctx.driver->lock);
        ctx.driver->update_available_set();
    }
    finish(request, ctx, Json::object());
}

// can_update (available set) and package_match (installed set).
void match_call(const Message& request, const CallContext& ctx, bool available, const char* log_text) {
    auto r = open_record(request);
    if (!r) return refuse(request, ctx, r.error());
    auto name = r->string("name");
    if (!name) return refuse(request, ctx, name.error());
    auto version = r->string("version");
    if (!version) return refuse(request, ctx, version.error());
    auto req = semver::VersionReq::parse(*version);
    if (!req) {
        ULOG_ERROR(kTarget) << log_text << req.error();
        return finish(request, ctx, query_reply(*name, false, std::nullopt, req.error()));
    }
    Json data;
    {
        std::lock_guard lock(ctx.driver->lock);
        const auto& set = available ? ctx.driver->available : ctx.driver->installed;
        auto m = package_set::match_package(set, *name, *req);
        if (!m) {
            ULOG_ERROR(kTarget) << log_text << package_set::debug_text(m.error());
            data = query_reply(*name, false, std::nullopt, package_set::debug_text(m.error()));
        } else {
            data = query_reply(*name, true, (*m)->version.to_string(), std::nullopt);
        }
    }
    finish(request, ctx, std::move(data));
}

void handle_can_update(const Message& request, const CallContext& ctx) {
    match_call(request, ctx, true, "can_update failed: ");
}

void handle_package_match(const Message& request, const CallContext& ctx) {
    match_call(request, ctx, false, "package_match failed: ");
}

void handle_package_info(const Message& request, const CallContext& ctx) {
    auto r = open_record(request);
    if (!r) return refuse(request, ctx, r.error());
    auto name = r->string("name");
    if (!name) return refuse(request, ctx, name.error());
    Json data;
    {
        std::lock_guard lock(ctx.driver->lock);
        if (const auto* m = ctx.driver->installed.get(*name)) {
            data = query_reply(*name, true, m->version.to_string(), std::nullopt);
        } else {
            ULOG_ERROR(kTarget) << "package_info failed: " << "NoPackage";
            data = query_reply(*name, false, std::nullopt, std::string("NoPackage"));
        }
    }
    finish(request, ctx, std::move(data));
}

void handle_package_list(const Message& request, const CallContext& ctx) {
    if (auto r = open_record(request); !r) return refuse(request, ctx, r.error());
    Json packages = Json::array();
    {
        std::lock_guard lock(ctx.driver->lock);
        for (auto& [name, version] : package_set::name_version_pair(ctx.driver->installed))
            packages.push_back(Json::array({name, version}));
    }
    finish(request, ctx, Json{{"packages", std::move(packages)}});
}

// One test_verify_zip request: waits for the client's answer to its verify_zip request.
class TestVerifyZipCall : public client_listener::PendingCall {
public:
    TestVerifyZipCall(std::string path, uint32_t id, CompletionSender done)
        : path_(std::move(path)), id_(id), done_(std::move(done)) {}

    void on_answer(const Message& answer, const OutgoingChannel& out, const CompletionSender& done) override {
        std::lock_guard lock(mu_);
        auto response = read_verify_zip_response(answer.data);
        if (!response) ULOG_ERROR(kTarget) << "Invalid verify_zip answer: " << response.error();
        if (response && response->success) {
            send_message(test_verify_zip_reply(id_, path_, true, std::nullopt), out);
        } else {
            ULOG_ERROR(kTarget) << "verify_zip failed";
            send_message(test_verify_zip_reply(id_, path_, false, std::string("INVALID_SIGNATURE")), out);
        }
        done.send();
    }

    // The client that would answer has gone: the call ends without an answer, so that
    // the next request runs.
    void on_connection_closed(uint32_t id) override {
        std::lock_guard lock(mu_);
        ULOG_ERROR(kTarget) << "verify_zip #" << id << " unanswered: the client's connection closed";
        done_.send();
    }

private:
    std::mutex mu_;
    std::string path_;
    uint32_t id_;
    CompletionSender done_;
};

void handle_test_verify_zip(const Message& request, const CallContext& ctx) {
    auto r = open_record(request);
    if (!r) return refuse(request, ctx, r.error());
    auto path = r->string("path");
    if (!path) return refuse(request, ctx, path.error());
    {
        std::lock_guard lock(ctx.driver->lock);
        auto call = std::make_shared<TestVerifyZipCall>(*path, request.id, ctx.done);
        const uint32_t id = ctx.driver->next_request_id();
        ctx.state->pending[id] = client_listener::PendingEntry{call, ctx.out.connection_id()};
        send_message(verify_zip_request(id, *path, "test"), ctx.out);
    }
    ULOG_DEBUG(kTarget) << "Dropping TestVerifyZipCall";
}

constexpr CallEntry kCalls[] = {
    {"ping_pong", handle_ping_pong},         {"status", handle_status},
    {"check", handle_check},
    {"can_update", handle_can_update},       {"package_info", handle_package_info},
    {"package_match", handle_package_match}, {"package_list", handle_package_list},
    {"test_verify_zip", handle_test_verify_zip},
};

}  // namespace

std::span<const CallEntry> call_table() { return kCalls; }

void send_message(const Message& message, const OutgoingChannel& out) { out.send(frame::message_to_json(message)); }

Json package_info_json(const package_set::PackageInfo& info) {
    Json j = Json::object();
    j["description"] = info.description ? Json(*info.description) : Json(nullptr);
    j["disk_size"] = info.disk_size;
    j["download_size"] = info.download_size;
    j["name"] = info.name;
    j["version"] = info.version;
    return j;
}

Json operation_json(const package_set::Operation& op) {
    using namespace package_set;
    if (auto* u = std::get_if<Update>(&op))
        return Json{{"Update", Json{{"from", package_info_json(package_status_entry(u->from))},
                                    {"to", package_info_json(package_status_entry(u->to))}}}};
    if (auto* a = std::get_if<Add>(&op)) return Json{{"Add", package_info_json(package_status_entry(a->package))}};
    const auto& r = std::get<Remove>(op);
    return Json{{"Remove", package_info_json(package_status_entry(r.package))}};
}

Message call_result_reply(uint32_t id, std::string name, bool success, std::optional<std::string> error) {
    Json data = Json::object();
    if (error) data["error"] = *error;
    data["name"] = name;
    data["success"] = success;
    return Message{"update_package", id, std::move(data)};
}

Message test_verify_zip_reply(uint32_t id, std::string path, bool success, std::optional<std::string> error) {
    Json data = Json::object();
    if (error) data["error"] = *error;
    data["path"] = path;
    data["success"] = success;
    return Message{"test_verify_zip", id, std::move(data)};
}

Message verify_zip_request(uint32_t id, std::string path, std::string cert) {
    return Message{"verify_zip", id, Json{{"cert", std::move(cert)}, {"path", std::move(path)}}};
}

std::expected<VerifyZipResponse, std::string> read_verify_zip_response(const Json& data) {
    auto r = RecordReader::open(data);
    if (!r) return std::unexpected(r.error());
    VerifyZipResponse v;
    auto path = r->string("path");
    if (!path) return std::unexpected(path.error());
    auto success = r->boolean("success");
    if (!success) return std::unexpected(success.error());
    auto error = r->optional_string("error");
    if (!error) return std::unexpected(error.error());
    return VerifyZipResponse{std::move(*path), *success, std::move(*error)};
}

}  // namespace updater::calls
