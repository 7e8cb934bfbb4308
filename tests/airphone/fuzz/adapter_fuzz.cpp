// The adapter's byte stream: received in arbitrary pieces, cut into brace-delimited JSON
// commands and routed by group (the controller is not started, so service groups stop at
// their missing service and the system group runs); the JSON argument readers over each
// command's arguments; base64 both ways over the stream.
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VowifiBase64.h"
#include "VowifiJsonHelper.h"
#include "VowifiServerControler.h"

using namespace zelk_vowifi;

namespace {

void read_arguments(const std::string& text) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return;
    if (!root.isObject()) return;
    const Json::Value& args = root.isMember("args") ? root["args"] : root;
    if (!args.isObject()) return;
    for (const std::string& key : args.getMemberNames()) {
        int32_t i = 0;
        uint32_t u = 0;
        double d = 0;
        std::string s;
        std::vector<std::string> list;
        getJsonIntValue(args, key, i);
        getJsonUIntValue(args, key, u);
        getJsonDoubleValue(args, key, d);
        getJsonStrValue(args, key, s);
        getJsonStrListValue(args, key, list);
    }
    (void)vowifiStyledText(root);
    (void)vowifiFastText(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = data[0] % 96 + 1;
    ++data;
    --size;
    static VowifiServerControler* controler = new VowifiServerControler();
    controler->ResetBuffers();
    for (size_t at = 0; at < size;) {
        const size_t n =
            std::min({piece, size - at, static_cast<size_t>(controler->GetRecvMaxSize())});
        // No room left: the link's read gets nothing and closes the connection.
        if (n == 0) break;
        controler->BufferLock();
        std::memcpy(controler->GetRecvBuffer(), data + at, n);
        controler->RecvDone(static_cast<int>(n));
        controler->BufferUnlock();
        at += n;
        while (controler->AppendBuffer()) controler->HandlerMsg();
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    // A command is never longer than the message buffer holds.
    read_arguments(text.substr(0, VowifiMsgHandler::kMaxText));
    const std::string decoded = base64_decode(text);
    std::vector<char> bytes(data, data + size);
    const std::string encoded = base64_encode(bytes.data(), static_cast<unsigned>(bytes.size()));
    std::string again = encoded;
    if (base64_decode(again) != text) __builtin_trap();  // encoding must round-trip
    return 0;
}
