/*
 * Answers the client's requests to the updater: status and package queries, a refresh of the
 * available set, and updates. A handler from the table at the end reads the request's record,
 * works on the shared driver under its lock, then sends a reply and the completion signal that
 * lets the next request run. The two calls that need archives verified outlive their handler: they
 * ask the client with verify_zip and wait in the listener's pending table under the ids of those
 * requests. Their answers, or the closing of the connection, then end them. Where both locks are
 * needed, the driver's is taken before the call's.
 */
#include "calls.hpp"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "download.hpp"
#include "logging.hpp"
#include "operation.hpp"
#include "semver.hpp"
#include "update_driver.hpp"
#include "utils.hpp"

namespace updater::calls {

namespace {

constexpr const char* kTarget = "updater::calls";

using frame::RecordReader;

// Sends the reply and then the completion signal.
void finish(const Message& request, const CallContext& ctx, Json data) {
    send_message(Message{request.name, request.id, std::move(data)}, ctx.out);
    // Signalled after the send, so the reply is handed over before the next request can start.
    ctx.done.send();
}

// A request whose record cannot be read gets no reply; the next request still runs.
void refuse(const Message& request, const CallContext& ctx, const std::string& error) {
    ULOG_ERROR(kTarget) << "Invalid " << request.name << " request: " << error;
    ctx.done.send();
}

// Builds the reply shared by can_update, package_match and package_info. A missing error or
// version is left out of the object and not written as null, so a success has no error key and a
// failure no version key.
Json query_reply(const std::string& name, bool success, const std::optional<std::string>& version,
                 const std::optional<std::string>& error) {
    Json data = Json::object();
    if (error) data["error"] = *error;
    data["name"] = name;
    data["success"] = success;
    if (version) data["version"] = *version;
    return data;
}

// A call that would wait for answers over a connection whose input has already ended
// ends at once, as if its asker had closed while it waited: nothing is downloaded or
// applied, and the next request runs.
bool asker_gone(const Message& request, const CallContext& ctx) {
    if (ctx.out.connected()) return false;
    ULOG_ERROR(kTarget) << request.name << " #" << request.id
                        << " not run: the client's connection closed";
    // The signal is sent here, so a caller that gets true must return at once without a reply or a
    // second signal.
    ctx.done.send();
    return true;
}

std::expected<RecordReader, std::string> open_record(const Message& m) {
    return RecordReader::open(m.data);
}

// Sends the number back unchanged. A record without a readable "what" is refused, which means a
// log line and no reply.
void handle_ping_pong(const Message& request, const CallContext& ctx) {
    auto r = open_record(request);
    if (!r) return refuse(request, ctx, r.error());
    auto what = r->u32("what");
    if (!what) return refuse(request, ctx, what.error());
    finish(request, ctx, Json{{"what", *what}});
}

// Reports the operations that would bring the package "root" up to date, together with the
// driver's state. When no plan can be computed the error is logged and the reply still goes out,
// with an empty list.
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
        // The state has a lock of its own, taken inside the driver's. The text is copied out here
        // so that the reply can be sent with both released.
        std::lock_guard cell(driver.state->lock);
        status = update_driver::debug_text(driver.state->state);
    }
    finish(request, ctx, Json{{"operations", std::move(operations)}, {"status", status}});
}

// Holds the driver lock during the whole refresh, so other calls that need the sets wait for it.
// The reply is an empty object and does not tell how the refresh went.
void handle_check(const Message& request, const CallContext& ctx) {
    if (auto r = open_record(request); !r) return refuse(request, ctx, r.error());
    {
        std::lock_guard lock(ctx.driver->lock);
        ctx.driver->update_available_set();
    }
    finish(request, ctx, Json::object());
}

// can_update (available set) and package_match (installed set).
void match_call(const Message& request, const CallContext& ctx, bool available,
                const char* log_text) {
    auto r = open_record(request);
    if (!r) return refuse(request, ctx, r.error());
    auto name = r->string("name");
    if (!name) return refuse(request, ctx, name.error());
    auto version = r->string("version");
    if (!version) return refuse(request, ctx, version.error());
    auto req = semver::VersionReq::parse(*version);
    // A requirement that does not parse still gets a reply, with success false and the parser's
    // text. That differs from a missing field above, which is refused without one.
    if (!req) {
        ULOG_ERROR(kTarget) << log_text << req.error();
        return finish(request, ctx, query_reply(*name, false, std::nullopt, req.error()));
    }
    Json data;
    {
        std::lock_guard lock(ctx.driver->lock);
        // A reference into the driver, not a copy, so the match and the version text below are
        // made before the lock is released.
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
        // Looks up the exact name in the installed set, with no version requirement. The pointer
        // leads into the set, so it is used up while the lock is held.
        if (const auto* m = ctx.driver->installed.get(*name)) {
            data = query_reply(*name, true, m->version.to_string(), std::nullopt);
        } else {
            ULOG_ERROR(kTarget) << "package_info failed: "
                                << "NoPackage";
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
        // Each package goes out as a two-element array, the name first and then the version.
        for (auto& [name, version] : package_set::name_version_pair(ctx.driver->installed))
            packages.push_back(Json::array({name, version}));
    }
    finish(request, ctx, Json{{"packages", std::move(packages)}});
}

// A call that waits for the client's answers to its own verify_zip requests, by id.
class VerifyingCall : public client_listener::PendingCall {
  public:
    explicit VerifyingCall(CompletionSender done) : done_(std::move(done)) {}

    // The client that would answer has gone: once no answer can come any more, the call
    // ends without an answer (and without applying anything), so that the next request runs.
    void on_connection_closed(uint32_t id) final {
        std::lock_guard lock(mu);
        ULOG_ERROR(kTarget) << "verify_zip #" << id
                            << " unanswered: the client's connection closed";
        // Erasing an id that is not pending gives 0 and sends nothing, so an id already answered
        // or closed cannot signal again. With three ids open, the first two closings just shrink
        // the set and the third one signals completion.
        if (pending.erase(id) != 0 && pending.empty()) done_.send();
    }

    // Guards the set of pending ids once the call can be reached through the listener's table.
    std::mutex mu;
    // Ids of the verify_zip requests still without an answer. The call is over when this becomes
    // empty.
    std::set<uint32_t> pending;

  protected:
    // Kept for the case where the connection closes, as that callback is not handed a completion
    // sender; on_answer gets one as an argument.
    CompletionSender done_;
};

// One update_package request: keeps the plan and the downloaded archives while the
// client verifies each archive; the archives are deleted when the call goes.
class UpdatePackageCall : public VerifyingCall {
  public:
    UpdatePackageCall(std::shared_ptr<update_driver::UpdateDriver> driver, CompletionSender done)
        : VerifyingCall(std::move(done)), driver_(std::move(driver)) {}
    // The handler and the pending entries share the call, so this runs when the last of them lets
    // go. The archives therefore stay on disk as long as an answer can still start their
    // installation.
    ~UpdatePackageCall() override { driver_->remove_downloaded_files(downloaded); }

    void on_answer(const Message& answer, const OutgoingChannel& out,
                   const CompletionSender& done) override;

    std::set<std::string> downloaded;
    // The id of the client's update_package request, needed for the final reply. It is not one of
    // the ids in pending, which belong to the verify_zip requests sent to the client.
    uint32_t request_id = 0;
    std::string name;
    std::vector<package_set::Operation> operations;
    // Turns false at the first refused or unreadable answer and is not set back, so one bad
    // archive stops the whole plan.
    bool accepted = true;

  private:
    std::shared_ptr<update_driver::UpdateDriver> driver_;
};

// Applies the plan in order up to the first failure and reloads the installed set; driver
// lock held. A self-update ends the process here, with its archives deleted.
bool apply_plan(update_driver::UpdateDriver& driver, UpdatePackageCall& call) {
    const auto outcome = operation::apply_operations(driver.config, call.operations);
    bool self_update = false;
    // Looks no further than the operations the run got to: an update of the updater that stands
    // behind the point where the plan stopped must not end the process.
    for (size_t i = 0; i < outcome.reached; ++i)
        if (auto* u = std::get_if<package_set::Update>(&call.operations[i]);
            u && u->from.name == "updater")
            self_update = true;
    // Reloaded after a failure too, since operations ahead of the failed one may already have
    // changed what is installed.
    driver.update_installed_set();
    if (self_update) {
        // _exit runs no destructors, so the archives that the call's destructor would delete are
        // removed by hand and the output buffers flushed. The process ends before a reply is
        // built, so the client gets none for a self-update.
        driver.remove_downloaded_files(call.downloaded);
        call.downloaded.clear();
        std::fflush(nullptr);
        ::_exit(0);
    }
    return outcome.applied;
}

// Turns the outcome into the final reply. The client sees just "ApplyError" for a failed plan,
// without the operation that failed.
Message apply_result(update_driver::UpdateDriver& driver, UpdatePackageCall& call) {
    if (apply_plan(driver, call))
        return call_result_reply(call.request_id, call.name, true, std::nullopt);
    return call_result_reply(call.request_id, call.name, false, std::string("ApplyError"));
}

// Counts the answers in and decides on the last one. With three archives answered yes, no, yes,
// the first two calls return while ids are pending; the third empties the set, finds accepted
// false and replies INVALID_SIGNATURE, with nothing applied.
void UpdatePackageCall::on_answer(const Message& answer, const OutgoingChannel& out,
                                  const CompletionSender& done) {
    auto response = read_verify_zip_response(answer.data);
    std::optional<Message> reply;
    {
        // The driver lock comes first, the same order as in handle_update_package; the other way
        // round, the two could block each other. It is needed here because the last answer may
        // apply the plan.
        std::lock_guard driver_lock(driver_->lock);
        std::lock_guard lock(mu);
        // An id that is not pending, such as a repeated answer, must neither change the result nor
        // signal completion, so it is just logged.
        if (!pending.contains(answer.id)) {
            ULOG_ERROR(kTarget) << "Unexpected VerifyZipResponse #" << answer.id << " "
                                << (response ? response->path : std::string());
            return;
        }
        // An answer that cannot be read accepts nothing.
        if (!response) ULOG_ERROR(kTarget) << "Invalid verify_zip answer: " << response.error();
        if (!response || !response->success) accepted = false;
        pending.erase(answer.id);
        if (!pending.empty()) return;
        if (!accepted)
            reply = call_result_reply(request_id, name, false, std::string("INVALID_SIGNATURE"));
        else
            reply = apply_result(*driver_, *this);
    }
    // Reached by the last answer alone, with the reply set on both branches. Both locks are
    // released by now, so a slow client does not hold up the driver.
    send_message(*reply, out);
    done.send();
}

using update_driver::UpdateError;

// The operations that bring `name` and its dependencies to the available versions.
std::expected<std::vector<package_set::Operation>, UpdateError> plan_update(
    const update_driver::UpdateDriver& driver, const std::string& name) {
    // The plan is computed from the installed and available sets as they stand, so the caller must
    // hold the driver lock. A name that cannot be planned ends as an error of kind Other with the
    // reason as its text.
    auto ops = package_set::compute_operations(driver.installed, name, driver.available);
    if (!ops) {
        const std::string text = package_set::debug_text(ops.error());
        ULOG_ERROR(kTarget) << "Failed to get update operations: " << text;
        return std::unexpected(UpdateError{UpdateError::Kind::Other, text});
    }
    ULOG_DEBUG(kTarget) << " -> " << ops->size() << " operations to apply";
    return std::move(*ops);
}

// The temporary directory's free space covers the downloads and the growth of the
// installed size.
std::expected<void, UpdateError> check_space(const std::vector<package_set::Operation>& ops) {
    // Example: adding a package with a download of 10 and a disk size of 30, and updating one from
    // 50 to 40 with a download of 5, gives downloads 15 and growth 20, so 35 bytes are needed.
    // Removing a package of 25 as well makes the growth -5, and the need is 15.
    uint64_t downloads = 0;
    int64_t growth = 0;
    for (const auto& op : ops) {
        if (auto* a = std::get_if<package_set::Add>(&op)) {
            downloads += a->package.download_size;
            growth += a->package.disk_size;
        } else if (auto* u = std::get_if<package_set::Update>(&op)) {
            downloads += u->to.download_size;
            // Both sizes are widened to signed 64 bits before the subtraction, so a new version
            // smaller than the old one gives a negative number and does not wrap around.
            growth += int64_t{u->to.disk_size} - int64_t{u->from.disk_size};
        } else {
            growth -= std::get<package_set::Remove>(op).package.disk_size;
        }
    }
    // A shrinking installation earns no credit: the archives must fit before an operation has run
    // and freed space.
    const uint64_t need = growth > 0 ? downloads + static_cast<uint64_t>(growth) : downloads;
    const uint64_t available = utils::available_space();
    if (available < need) {
        ULOG_ERROR(kTarget) << "Insufficient storage to download updates: need " << need
                            << " but only have " << available;
        return std::unexpected(UpdateError{UpdateError::Kind::InsufficientDiskSpace, {}});
    }
    // Log readers match this text: "downlad" stays as spelled.
    ULOG_DEBUG(kTarget) << "Enough disk space found, will start zip downlad";
    return {};
}

// Reduces a failed download to DownloadFailure with the URL. The detailed cause goes to the log
// alone.
std::expected<void, UpdateError> fetch(const network_utils::HttpClient& client,
                                       const std::string& url, const std::string& path) {
    auto got = utils::download_file(client, url, path);
    if (got) return {};
    ULOG_ERROR(kTarget) << "Downloading " << url << " -> " << path
                        << " failed: " << utils::debug_text(got.error());
    return std::unexpected(UpdateError{UpdateError::Kind::DownloadFailure, url});
}

// For each package to add or update: its description again into the available set and its
// archive into the temporary directory, then a verify_zip request for the archive.
std::expected<void, UpdateError> download_archives(update_driver::UpdateDriver& driver,
                                                   UpdatePackageCall& call,
                                                   const OutgoingChannel& out) {
    auto client = network_utils::HttpClient::build();
    if (!client) {
        ULOG_ERROR(kTarget) << "Failed to build the HTTP client: " << client.error().text;
        return std::unexpected(UpdateError{UpdateError::Kind::Other, client.error().text});
    }
    for (const auto& op : call.operations) {
        // Stays null for a removal, which has nothing to download or verify. An update is
        // represented by its new version.
        const package_set::PackageMetadata* p = nullptr;
        if (auto* a = std::get_if<package_set::Add>(&op)) p = &a->package;
        if (auto* u = std::get_if<package_set::Update>(&op)) p = &u->to;
        if (!p) continue;
        const std::string stem = p->stem();
        const std::string toml_url = driver.config.base_url + "/" + stem + ".toml";
        const std::string toml_path = config::available_dir(driver.config) + "/" + p->file_name();
        // The description comes in under a temporary name and replaces the one in the
        // available set only when it still describes the package of the plan (made from the
        // description read before).
        const std::string fresh_path =
            config::available_dir(driver.config) + "/." + p->file_name() + ".new";
        if (auto got = fetch(*client, toml_url, fresh_path); !got) return got;
        auto fresh = package_metadata::read_package_metadata(fresh_path);
        // Name and version must both match the plan. Otherwise the file on the server has changed
        // since planning, and the archive would belong to a different package from the one that
        // was checked for space.
        if (!fresh || fresh->name != p->name ||
            fresh->version.to_string() != p->version.to_string()) {
            ::unlink(fresh_path.c_str());
            ULOG_ERROR(kTarget) << "Downloaded " << toml_url << " does not describe " << stem;
            return std::unexpected(
                UpdateError{UpdateError::Kind::Other, "DescriptionMismatch " + stem});
        }
        // Source and target are in the same directory, so the rename replaces the old description
        // in one step and a reader finds either the old or the new one.
        if (auto moved = utils::rename_synced(fresh_path, toml_path); !moved) {
            ::unlink(fresh_path.c_str());
            ULOG_ERROR(kTarget) << "Failed to write file " << toml_path << ": "
                                << utils::os_error(moved.error());
            return std::unexpected(UpdateError{UpdateError::Kind::DownloadFailure, toml_url});
        }
        const std::string zip_url = driver.config.base_url + "/" + stem + ".zip";
        const std::string zip_path = operation::archive_path(utils::temp_storage_path(), *p);
        if (auto got = fetch(*client, zip_url, zip_path); !got) return got;
        // From here on the archive belongs to the call, so a failure with a later package still
        // gets it deleted along with the call.
        call.downloaded.insert(zip_path);
        // A fresh id for each archive lets the answers be told apart, in whatever order they come.
        const uint32_t id = driver.next_request_id();
        call.pending.insert(id);
        send_message(verify_zip_request(id, zip_path, driver.config.cert_type), out);
    }
    return {};
}

// Plans the update and downloads what it needs; the reply when the call is over already
// (a failure, nothing to do, or a plan of removals only, applied at once), nothing when it
// waits for the client's answers. Driver lock and call lock held.
std::optional<Message> start_update(update_driver::UpdateDriver& driver, UpdatePackageCall& call,
                                    const OutgoingChannel& out) {
    // The lambda limits the life of the state guard to planning, the space check and the
    // downloads. The guard is gone before a plan is applied below and before the call waits for
    // answers.
    auto started = [&]() -> std::expected<void, UpdateError> {
        update_driver::StateGuard guard(driver.state, update_driver::DriverState::UpdatePackage);
        auto ops = plan_update(driver, call.name);
        if (!ops) return std::unexpected(ops.error());
        // An empty plan leaves call.operations empty without an error, which the code below turns
        // into a successful reply.
        if (ops->empty()) return {};
        if (auto space = check_space(*ops); !space) return space;
        call.operations = std::move(*ops);
        return download_archives(driver, call, out);
    }();
    if (!started) {
        const std::string text = update_driver::debug_text(started.error());
        ULOG_ERROR(kTarget) << "update_package failed: " << text;
        return call_result_reply(call.request_id, call.name, false, text);
    }
    // The order of the checks matters: pending ids mean that the client must answer first, an
    // empty plan is done, and what is left is a plan of removals, which has no archive to verify.
    if (!call.pending.empty()) return std::nullopt;
    if (call.operations.empty())
        return call_result_reply(call.request_id, call.name, true, std::nullopt);
    return apply_result(driver, call);
}

void handle_update_package(const Message& request, const CallContext& ctx) {
    auto r = open_record(request);
    if (!r) return refuse(request, ctx, r.error());
    auto requested = r->string("name");
    if (!requested) return refuse(request, ctx, requested.error());
    if (asker_gone(request, ctx)) return;
    // Shared, because with several archives the same call stands in the pending table once for
    // each id and has to live on after this handler returns.
    auto call = std::make_shared<UpdatePackageCall>(ctx.driver, ctx.done);
    std::optional<Message> reply;
    {
        std::lock_guard driver_lock(ctx.driver->lock);
        std::lock_guard call_lock(call->mu);
        call->request_id = request.id;
        call->name = *requested;
        ULOG_DEBUG(kTarget) << "update_package " << call->name;
        reply = start_update(*ctx.driver, *call, ctx.out);
        // A reply means that the call is over, so nothing is registered and the call, with its
        // archives, goes when the handler returns. Without a reply, each id leads to this call and
        // carries the connection id, so that a closed connection can be matched to it.
        if (!reply)
            for (uint32_t id : call->pending)
                ctx.state->pending[id] =
                    client_listener::PendingEntry{call, ctx.out.connection_id()};
    }
    if (reply) {
        send_message(*reply, ctx.out);
        // Sent just for a call that is over. A waiting call signals later, from on_answer or
        // on_connection_closed.
        ctx.done.send();
    }
    // What is dropped here is the handler's own reference; a call that waits lives on in the
    // pending table.
    ULOG_DEBUG(kTarget) << "Dropping UpdatePackageCall";
}

// One test_verify_zip request: waits for the client's answer to its verify_zip request.
class TestVerifyZipCall : public VerifyingCall {
  public:
    TestVerifyZipCall(std::string path, uint32_t id, CompletionSender done)
        : VerifyingCall(std::move(done)), path_(std::move(path)), id_(id) {}

    // One request was sent, so the first answer ends the call and there is no count to keep. An
    // unreadable answer is treated like a refusal. The driver is not used, so its lock is not
    // taken.
    void on_answer(const Message& answer, const OutgoingChannel& out,
                   const CompletionSender& done) override {
        std::lock_guard lock(mu);
        pending.erase(answer.id);
        auto response = read_verify_zip_response(answer.data);
        if (!response) ULOG_ERROR(kTarget) << "Invalid verify_zip answer: " << response.error();
        if (response && response->success) {
            send_message(test_verify_zip_reply(id_, path_, true, std::nullopt), out);
        } else {
            ULOG_ERROR(kTarget) << "verify_zip failed";
            send_message(test_verify_zip_reply(id_, path_, false, std::string("INVALID_SIGNATURE")),
                         out);
        }
        done.send();
    }

  private:
    std::string path_;
    uint32_t id_;
};

void handle_test_verify_zip(const Message& request, const CallContext& ctx) {
    auto r = open_record(request);
    if (!r) return refuse(request, ctx, r.error());
    auto path = r->string("path");
    if (!path) return refuse(request, ctx, path.error());
    if (asker_gone(request, ctx)) return;
    {
        std::lock_guard lock(ctx.driver->lock);
        // The path and the id of the client's request are kept in the call, because the request
        // itself is no longer at hand when the answer comes.
        auto call = std::make_shared<TestVerifyZipCall>(*path, request.id, ctx.done);
        const uint32_t id = ctx.driver->next_request_id();
        call->pending.insert(id);
        // Registered before the request is sent, so that a quick answer already finds its call.
        ctx.state->pending[id] = client_listener::PendingEntry{call, ctx.out.connection_id()};
        // Asks for the certificate "test", where update_package uses the type from the
        // configuration.
        send_message(verify_zip_request(id, *path, "test"), ctx.out);
    }
    ULOG_DEBUG(kTarget) << "Dropping TestVerifyZipCall";
}

// Links the request names to their handlers. A new handler must see to one completion signal on
// each of its paths, at once or through a pending call, or the requests behind it do not get their
// turn.
constexpr CallEntry kCalls[] = {
    {"ping_pong", handle_ping_pong},
    {"status", handle_status},
    {"check", handle_check},
    {"can_update", handle_can_update},
    {"package_info", handle_package_info},
    {"package_match", handle_package_match},
    {"package_list", handle_package_list},
    {"update_package", handle_update_package},
    {"test_verify_zip", handle_test_verify_zip},
};

}  // namespace

// The table is a constant with static lifetime, so the span stays valid for as long as the process
// runs.
std::span<const CallEntry> call_table() { return kCalls; }

void send_message(const Message& message, const OutgoingChannel& out) {
    out.send(frame::message_to_json(message));
}

// Here a missing description is written as null, so the key is present either way, unlike the
// error field of the replies below.
Json package_info_json(const package_set::PackageInfo& info) {
    Json j = Json::object();
    j["description"] = info.description ? Json(*info.description) : Json(nullptr);
    j["disk_size"] = info.disk_size;
    j["download_size"] = info.download_size;
    j["name"] = info.name;
    j["version"] = info.version;
    return j;
}

// Gives an object with a single key that names the kind of operation: {"Add": {...}} and
// {"Remove": {...}} hold the package directly, {"Update": {...}} holds it twice, under "from" and
// "to".
Json operation_json(const package_set::Operation& op) {
    using namespace package_set;
    if (auto* u = std::get_if<Update>(&op))
        return Json{{"Update", Json{{"from", package_info_json(package_status_entry(u->from))},
                                    {"to", package_info_json(package_status_entry(u->to))}}}};
    if (auto* a = std::get_if<Add>(&op))
        return Json{{"Add", package_info_json(package_status_entry(a->package))}};
    // Takes for granted that Remove is the one kind left. With a further kind in the variant,
    // std::get would throw here.
    const auto& r = std::get<Remove>(op);
    return Json{{"Remove", package_info_json(package_status_entry(r.package))}};
}

// The message name is written out because the reply may be built long after the request, when just
// its id and the package name are kept. The error key is left out on success.
Message call_result_reply(uint32_t id, const std::string& name, bool success,
                          std::optional<std::string> error) {
    Json data = Json::object();
    if (error) data["error"] = *error;
    data["name"] = name;
    data["success"] = success;
    return Message{"update_package", id, std::move(data)};
}

// Carries the path instead of a package name, so the client can tell which archive the result is
// for.
Message test_verify_zip_reply(uint32_t id, const std::string& path, bool success,
                              std::optional<std::string> error) {
    Json data = Json::object();
    if (error) data["error"] = *error;
    data["path"] = path;
    data["success"] = success;
    return Message{"test_verify_zip", id, std::move(data)};
}

// The id must be registered as pending by the caller, since the client's answer comes back under
// it.
Message verify_zip_request(uint32_t id, std::string path, std::string cert) {
    return Message{"verify_zip", id, Json{{"cert", std::move(cert)}, {"path", std::move(path)}}};
}

// Reads the fields one after another and stops at the first that fails, returning its error text.
// Both on_answer methods treat such an error as a refusal, so a malformed answer cannot pass for
// an accepted archive.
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
