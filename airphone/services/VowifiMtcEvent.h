// What the call and conference callbacks share: the events of "mtcCallGrp" built from one
// collector under its lock and sent to the adapter, and the media statistics' arguments.
#pragma once

#include <json/value.h>

#include <mutex>
#include <string>
#include <utility>

#include "../core/VowifiLog.h"
#include "VowifiJsonArgs.h"
#include "VowifiJsonHelper.h"
#include "VowifiKeys.h"
#include "VowifiServerControler.h"

namespace zelk_vowifi::mtc_event {

// Sends a non-empty event; `who` ("MtcCallCb", "MtcConfCb") begins the log text.
inline void notify(VowifiServerControler* ctrl, const char* who, Json::Value& event) {
    if (event.empty()) {
        VLOGW("%s Can not notify the event as the content is null.", who);
        return;
    }
    std::string text = vowifiStyledText(event);
    ctrl->SendToAdapter(text);
}

// With the collector's lock held: the event with the arguments collected so far.
inline Json::Value take(int eventId, const char* eventName, VowifiJsonArgs& args) {
    Json::Value event;
    event[VowifiKeys::kGroupId] = VowifiKeys::kMtcCallGrp;
    event[VowifiKeys::kEventId] = eventId;
    event[VowifiKeys::kEventName] = eventName;
    args.takeArgs(event[VowifiKeys::kArgs]);
    return event;
}

// Builds one event under `mux` (`fill` adds the arguments) and sends it once the lock is
// released.
template <class Fill>
void send(VowifiServerControler* ctrl, const char* /*who*/, std::mutex& mux, VowifiJsonArgs& args,
          int eventId, const char* eventName, Fill&& fill) {
    std::string text;
    {
        std::lock_guard lock(mux);
        std::forward<Fill>(fill)(args);
        text = vowifiEventText(VowifiKeys::kMtcCallGrp, eventId, eventName, args);
    }
    ctrl->SendToAdapter(text);
}

inline void addRtp(VowifiJsonArgs& args, unsigned id, int isConnected, int isVideo) {
    args.addArg(VowifiKeys::kId, id);
    args.addArg("rtp_received", static_cast<int32_t>(isConnected));
    args.addArg("is_video", static_cast<int32_t>(isVideo));
}

inline void addRtcp(VowifiJsonArgs& args, unsigned id, unsigned lost, unsigned jitter, unsigned rtt,
                    int isVideo) {
    args.addArg(VowifiKeys::kId, id);
    args.addArg("rtcp_lose", lost);
    args.addArg("rtcp_jitter", jitter);
    args.addArg("rtcp_rtt", rtt);
    args.addArg("is_video", static_cast<int32_t>(isVideo));
}

}  // namespace zelk_vowifi::mtc_event
