// The words of the adapter link: group names, envelope keys, event names, argument keys
// and the library's directories, shared by every unit of the library.
#pragma once

#include "VowifiExport.h"

namespace zelk_vowifi {

// Gives the texts of the adapter link one spelling each, as compile-time constants with no state
// and no start-up order to respect. In a message the envelope keys frame a group, an event id, an
// event name and the argument object, whose members use the argument keys further down. The
// compiler catches a renamed constant but not a changed text, which shows up only at run time as a
// key or event the peer does not recognise. The constants are plain pointers, so comparing two of
// them, or one with a char pointer, compares addresses; put a std::string or string_view on one
// side.
struct VOWIFI_EXPORT VowifiKeys {
    // Groups
    static constexpr const char* kMtcCallGrp = "mtcCallGrp";
    // The group has to be settled before an event id is acted on: a service such as
    // VowifiCallService gets only the id and the arguments in DispatchEvent, without the group
    // they came under.
    static constexpr const char* kMtcRegGrp = "mtcRegGrp";
    static constexpr const char* kMtcSmsGrp = "mtcSmsGrp";
    static constexpr const char* kMtcS2bGrp = "mtcS2bGrp";
    static constexpr const char* kMtcUtGrp = "mtcUtGrp";
    static constexpr const char* kMtcSysGrp = "mtcSysGrp";

    // Envelope keys
    static constexpr const char* kGroupId = "groupId";
    // The value is a number, for example 5 for ending a call. The call service repeats a command's
    // id in its result event, so the adapter can match the answer to the request, but a failed
    // command comes back under id 56 instead.
    static constexpr const char* kEventId = "eventId";
    // Text that accompanies the numeric id; vowifiEventText takes both. Spelled in camel case like
    // the other envelope keys, unlike the argument keys, which are lower case with underscores.
    static constexpr const char* kEventName = "eventName";
    // The value comes from VowifiJsonArgs::takeArgs, which gives null, not an empty object, when
    // no argument was added.
    static constexpr const char* kArgs = "args";

    // Command results
    static constexpr const char* kReturnResult = "return_result";
    // This is a value, not a key. Passed to VowifiJsonArgs::addArg it selects the const char*
    // overload; without that overload the pointer would convert to bool in preference to
    // std::string, and the event would carry true instead of the word.
    static constexpr const char* kSuccessful = "successful";
    static constexpr const char* kFailed = "failed";
    // A key whose value is the id of the command that failed. If command 5 fails, the call service
    // sends event 56 with this member set to 5, so the event's own id does not tell which command
    // went wrong.
    static constexpr const char* kFailedFunction = "failed_function";

    // Version text
    static constexpr const char* kVersion = "1.0.1 with UT supported";

    // System configuration event arguments
    static constexpr const char* kSosWithLcl = "sos_with_lcl";
    static constexpr const char* kSosAsNormal = "sos_as_normal";
    static constexpr const char* kSosRmS2b = "sos_rm_s2b";
    static constexpr const char* kCsfbNoResp = "csfb_no_resp";
    static constexpr const char* kCsfbNotifyUser = "csfb_notify_user";
    static constexpr const char* kConfUserInvon202 = "conf_user_invon202";
    // UtConfiguration::utCnfSupportEncode packs its switches into one such mask: bit 0 for
    // utSupport, then two bits per service. With the built-in defaults that is 1 + 6 (CW 3) + 24
    // (CF 3) + 96 (CB 3) = 127. Decoding a mask of 0 changes nothing, so 0 cannot be used to
    // switch everything off.
    static constexpr const char* kUtSupportBits = "ut_support_bits";

    // General arguments
    static constexpr const char* kSessionId = "session_id";
    static constexpr const char* kStateCode = "state_code";
    static constexpr const char* kRetryAfter = "retry_after";
    // A different key from kSessionId and not interchangeable with it: the call service's result
    // for ending session 3 has "id" 3. The signedness of the added value matters for the no-id
    // value 0xFFFFFFFF, which stays 4294967295 through addArg's uint32_t overload but turns into
    // -1 through the int32_t one.
    static constexpr const char* kId = "id";
    static constexpr const char* kAuthNonce = "auth_nonce";
    static constexpr const char* kAuthCookie = "auth_cookie";

    // ePDG tunnel arguments
    static constexpr const char* kSecApn = "sec_apn";
    static constexpr const char* kSecLocalIp4 = "sec_local_ip4";
    // The two address families have separate keys, so one event can carry an IPv4 and an IPv6
    // address side by side.
    static constexpr const char* kSecLocalIp6 = "sec_local_ip6";
    static constexpr const char* kSecPcscfIp4 = "sec_pcscf_ip4";
    static constexpr const char* kSecPcscfIp6 = "sec_pcscf_ip6";
    static constexpr const char* kSecDnsIp4 = "sec_dns_ip4";
    static constexpr const char* kSecDnsIp6 = "sec_dns_ip6";
    static constexpr const char* kSecPrefIp4 = "sec_pref_ip4";
    static constexpr const char* kSecS2bType = "sec_s2b_type";
    static constexpr const char* kSecSubId = "sec_sub_id";
    // Not the same key as kAuthNonce, although both name a nonce; a reader that looks for one does
    // not find the other.
    static constexpr const char* kSecAkanonce = "sec_akanonce";

    // ePDG tunnel event names
    static constexpr const char* kAttachSuccessed = "attach_successed";
    static constexpr const char* kAttachFailed = "attach_failed";
    static constexpr const char* kAttachProgressing = "attach_progressing";
    static constexpr const char* kAttachStopped = "attach_stopped";
    // The only tunnel event name here with a capital letter. Event texts are compared with case,
    // so the spelling has to stay exactly like this.
    static constexpr const char* kAttachAuthReq = "attach_authReq";
    static constexpr const char* kAttachState = "attach_state";

    // Registration command names (also the event names of a failed registration command)
    static constexpr const char* kCliOpen = "cliOpen";
    static constexpr const char* kCliStart = "cliStart";
    static constexpr const char* kCliUpdateSettings = "cliUpdateSettings";
    static constexpr const char* kCliLogin = "cliLogin";
    static constexpr const char* kCliRefresh = "cliRefresh";
    static constexpr const char* kCliLogout = "cliLogout";
    static constexpr const char* kCliReset = "cliReset";
    static constexpr const char* kSetGeoEnable = "setGeoEnable";
    static constexpr const char* kSetGeoInfo = "setGeoInfo";

    // Registration event names
    static constexpr const char* kLoginOk = "login_ok";
    static constexpr const char* kLoginFailed = "login_failed";
    // The spelling is part of the link's vocabulary; correcting it on one side alone would stop
    // the two sides from matching.
    static constexpr const char* kLogouted = "logouted";
    static constexpr const char* kRefreshOk = "refresh_ok";
    static constexpr const char* kRefreshFailed = "refresh_failed";
    static constexpr const char* kStateUpdate = "state_update";
    static constexpr const char* kAuthChallengeReq = "auth_challenge_req";

    // Call arguments
    static constexpr const char* kIsVideo = "is_video";
    static constexpr const char* kPhoneNum = "phone_num";
    static constexpr const char* kSipUri = "sip_uri";
    static constexpr const char* kVideoHeight = "video_height";
    static constexpr const char* kVideoWidth = "video_width";
    // A level number, not a size. VideoLevel turns a size and frame rate into a level only on an
    // exact match of all three and otherwise gives its default, which starts as 12, so a level
    // does not prove that the requested size exists.
    static constexpr const char* kVideoLevel = "video_level";
    // An argument key; the events that report received RTP have their own names, kCallRtpReceived
    // and kConfRtpReceived.
    static constexpr const char* kRtpReceived = "rtp_received";
    // Loss, jitter and round-trip time are asked for by separate call service commands. One
    // NotifyEventResult overload takes the argument key together with a plain int, so with that
    // form the key alone tells which statistic the number is.
    static constexpr const char* kRtcpLose = "rtcp_lose";
    static constexpr const char* kRtcpJitter = "rtcp_jitter";
    static constexpr const char* kRtcpRtt = "rtcp_rtt";
    static constexpr const char* kConfPartNewStatus = "conf_part_new_status";
    static constexpr const char* kEmergencyCallIndUrnUri = "emergency_call_ind_urn_uri";
    static constexpr const char* kEmergencyCallIndActionType = "emergency_call_ind_action_type";
    static constexpr const char* kEmergencyCallIndReason = "emergency_call_ind_reason";
    static constexpr const char* kUssdMode = "ussd_mode";
    static constexpr const char* kToneName = "tone_name";
    // Milliseconds, while kUtCfTimeSeconds and TimerHandler::addTimer count in seconds: two
    // seconds are 2000 here and 2 there.
    static constexpr const char* kTonePlayMsec = "tone_play_msec";
    // A timer has two numbers that are easily confused: the timerId chosen by whoever adds it,
    // which NotifyTimeout hands back, and the key under which TimerHandler stores it, which
    // removeTimer expects.
    static constexpr const char* kTimeoutTmrId = "timeout_tmrId";
    static constexpr const char* kFallbackHomeCs = "fallback_home_cs";
    static constexpr const char* kFallbackRoamingCs = "fallback_roaming_cs";
    static constexpr const char* kFallbackCsNosignal = "fallback_cs_nosignal";
    // One text for both dimensions, in contrast to kVideoWidth and kVideoHeight; the call service
    // has a NotifyEventResult overload that takes such a text.
    static constexpr const char* kVideoWidthHeight = "video_width_height";

    // Call event names
    static constexpr const char* kCallIncoming = "call_incoming";
    static constexpr const char* kCallOutgoing = "call_outgoing";
    static constexpr const char* kCallAlerted = "call_alerted";
    static constexpr const char* kCallTalking = "call_talking";
    static constexpr const char* kCallTerminate = "call_terminate";
    static constexpr const char* kCallHoldOk = "call_hold_ok";
    static constexpr const char* kCallHoldFailed = "call_hold_failed";
    static constexpr const char* kCallResumeOk = "call_resume_ok";
    static constexpr const char* kCallResumeFailed = "call_resume_failed";
    static constexpr const char* kCallHoldReceived = "call_hold_received";
    static constexpr const char* kCallResumeReceived = "call_resume_received";
    static constexpr const char* kCallUpdVideoOk = "call_upd_video_ok";
    static constexpr const char* kCallUpdVideoFailed = "call_upd_video_failed";
    static constexpr const char* kCallAddVideoRequest = "call_add_video_request";
    static constexpr const char* kCallRtpReceived = "call_rtp_received";
    static constexpr const char* kCallIsFocus = "call_is_focus";
    static constexpr const char* kCallIsEmergency = "call_is_emergency";
    static constexpr const char* kUssdInfoReceived = "ussd_info_received";
    static constexpr const char* kCallStartRing = "call_start_ring";
    static constexpr const char* kCallStopRing = "call_stop_ring";
    static constexpr const char* kCallFallback = "call_fallback";
    static constexpr const char* kLocalVideoResize = "local_video_resize";
    static constexpr const char* kRemoteVideoResize = "remote_video_resize";

    // Conference event names
    static constexpr const char* kConfOutgoing = "conf_outgoing";
    // Conference events share the group "mtcCallGrp" with the call events, so the group does not
    // separate them. The "conf_" and "call_" prefixes do, as in "conf_hold_ok" and "call_hold_ok".
    static constexpr const char* kConfAlerted = "conf_alerted";
    static constexpr const char* kConfConnected = "conf_connected";
    static constexpr const char* kConfDisconnected = "conf_disconnected";
    static constexpr const char* kConfInviteAccept = "conf_invite_accept";
    static constexpr const char* kConfInviteFailed = "conf_invite_failed";
    static constexpr const char* kConfKickAccept = "conf_kick_accept";
    static constexpr const char* kConfKickFailed = "conf_kick_failed";
    static constexpr const char* kConfPartUpdate = "conf_part_update";
    static constexpr const char* kConfHoldOk = "conf_hold_ok";
    static constexpr const char* kConfHoldFailed = "conf_hold_failed";
    static constexpr const char* kConfResumeOk = "conf_resume_ok";
    static constexpr const char* kConfResumeFailed = "conf_resume_failed";
    static constexpr const char* kConfHoldReceived = "conf_hold_received";
    static constexpr const char* kConfResumeReceived = "conf_resume_received";
    static constexpr const char* kConfRtpReceived = "conf_rtp_received";
    static constexpr const char* kConfSubsStatus = "conf_subs_status";

    // Media names compared in call rules
    static constexpr const char* kAudio = "audio";
    // Compare it with a std::string, not with a char pointer from the stack: two pointers to equal
    // text are usually not equal themselves.
    static constexpr const char* kVideo = "video";

    // Supplementary-service arguments
    static constexpr const char* kUtCfTimeSeconds = "ut_cf_time_seconds";
    // A list of rules needs addArg's Json::Value overload, since the other overloads take a single
    // number, boolean or text.
    static constexpr const char* kUtCfRules = "ut_cf_rules";
    static constexpr const char* kUtCfRuleEnabled = "ut_cf_rule_enabled";
    static constexpr const char* kUtCfRuleMedia = "ut_cf_rule_media";
    static constexpr const char* kUtCfConditions = "ut_cf_conditions";
    static constexpr const char* kUtCfActionTarget = "ut_cf_action_target";
    static constexpr const char* kUtCwEnabled = "ut_cw_enabled";
    static constexpr const char* kUtCbRules = "ut_cb_rules";
    static constexpr const char* kUtCbRuleEnabled = "ut_cb_rule_enabled";
    static constexpr const char* kUtCbConditions = "ut_cb_conditions";
    // VowifiCBHelper knows 1 for incoming and 2 for outgoing. For another number its readers give
    // 0 or an empty text, which looks just like an empty rule set, so a wrong direction does not
    // show as an error there.
    static constexpr const char* kUtCbDir = "ut_cb_dir";
    static constexpr const char* kUtClirMParam = "ut_clir_m_param";

    // Supplementary-service event names
    static constexpr const char* kUtQueryCallBarringOk = "ut_query_call_barring_ok";
    // The outcome is part of the event name, so each operation has an "_ok" and a "_failed" text
    // and a receiver has to handle both. The call service's command results work differently:
    // there a failure is one common event with kFailedFunction.
    static constexpr const char* kUtQueryCallBarringFailed = "ut_query_call_barring_failed";
    static constexpr const char* kUtQueryCallForwardOk = "ut_query_call_forward_ok";
    static constexpr const char* kUtQueryCallForwardFailed = "ut_query_call_forward_failed";
    static constexpr const char* kUtQueryCallWaitingOk = "ut_query_call_waiting_ok";
    static constexpr const char* kUtQueryCallWaitingFailed = "ut_query_call_waiting_failed";
    static constexpr const char* kUtUpdateCallBarringOk = "ut_update_call_barring_ok";
    static constexpr const char* kUtUpdateCallBarringFailed = "ut_update_call_barring_failed";
    static constexpr const char* kUtUpdateCallForwardOk = "ut_update_call_forward_ok";
    static constexpr const char* kUtUpdateCallForwardFailed = "ut_update_call_forward_failed";
    static constexpr const char* kUtUpdateCallWaitingOk = "ut_update_call_waiting_ok";
    static constexpr const char* kUtUpdateCallWaitingFailed = "ut_update_call_waiting_failed";
    static constexpr const char* kUtQueryClirOk = "ut_query_clir_ok";
    static constexpr const char* kUtQueryClirFailed = "ut_query_clir_failed";
    static constexpr const char* kUtUpdateClirOk = "ut_update_clir_ok";
    static constexpr const char* kUtUpdateClirFailed = "ut_update_clir_failed";

    // SMS event names
    static constexpr const char* kSmsRecvMsg = "sms_recv_msg";
    // SMS callback events, like those of the supplementary services, go out in the compact layout:
    // one line ending in a newline, where most other events are indented over several lines.
    static constexpr const char* kSmsSendOk = "sms_send_ok";
    static constexpr const char* kSmsDeliverOk = "sms_deliver_ok";
    static constexpr const char* kSmsSendFail = "sms_send_fail";
    static constexpr const char* kSmsSendTimeout = "sms_send_timeout";

    // SMS arguments
    static constexpr const char* kSmsState = "sms_state";
    static constexpr const char* kSmsResult = "sms_result";
    static constexpr const char* kSmsMsgRefer = "sms_msg_refer";
    // Bytes that may include zero must not go through addArg's const char* overload, which gets no
    // length and so can take the text only up to the first zero; a std::string carries its own
    // length.
    static constexpr const char* kSmsMsgPdu = "sms_msg_pdu";
    static constexpr const char* kSmsMsgContent = "sms_msg_content";
    static constexpr const char* kSmsMsgTpud = "sms_msg_tpud";
    static constexpr const char* kSmsMsgSender = "sms_msg_sender";
    static constexpr const char* kSmsMsgSmsc = "sms_msg_smsc";
    static constexpr const char* kSmsMsgTime = "sms_msg_time";
    static constexpr const char* kSmsMsgPid = "sms_msg_pid";
    static constexpr const char* kSmsMsgDcs = "sms_msg_dcs";
    static constexpr const char* kSmsMsgSeq = "sms_msg_seq";
    static constexpr const char* kSmsMsgCount = "sms_msg_count";
    static constexpr const char* kSmsMsgPortDest = "sms_msg_port_dest";
    static constexpr const char* kSmsMsgPortOrig = "sms_msg_port_orig";

    // Member names of the media framework's JSON notifications
    static constexpr const char* kWidth = "Width";
    // Capitalised, unlike kVideoHeight, because it is a member name of the media framework and not
    // of the adapter. JSON member names match exactly, so the two sets cannot stand in for each
    // other.
    static constexpr const char* kHeight = "Height";
    static constexpr const char* kRender = "Render";
    // The spelling has to match the notification's member. The getJson readers give false for a
    // missing member and log only a wrong type, so with another spelling the value would just seem
    // absent, with no message.
    static constexpr const char* kCatureFront = "CatureFront";
    static constexpr const char* kCatureBack = "CatureBack";

    // Kept in the set for the adapter's vocabulary; no operation uses them
    static constexpr const char* kEventCode = "event_code";
    // Not the envelope key: that is kEventName, with the text "eventName". The two constants
    // differ by one word and their texts by one underscore and a capital.
    static constexpr const char* kEventNameText = "event_name";
    static constexpr const char* kSysCnf = "sysCnf";
    static constexpr const char* kSecErrorCode = "sec_error_code";
    static constexpr const char* kSecProgressState = "sec_progress_state";
    static constexpr const char* kSecHandover = "sec_handover";
    static constexpr const char* kS2bStart = "s2b_start";
    static constexpr const char* kS2bStop = "s2b_stop";
    static constexpr const char* kS2bState = "s2b_state";
    static constexpr const char* kS2bSwitchLogin = "s2b_switch_login";
    static constexpr const char* kS2bDeleTunel = "s2b_dele_tunel";
    // Differs from kAuthChallengeReq, the registration event, whose text ends in "_req".
    static constexpr const char* kAuthChallenge = "auth_challenge";
    static constexpr const char* kAuthChallengeResp = "auth_challenge_resp";
    static constexpr const char* kAlertType = "alert_type";
    static constexpr const char* kVideoOrientation = "video_orientation";
    static constexpr const char* kCallAddVideoCancel = "call_add_video_cancel";
    static constexpr const char* kCallRtcpChanged = "call_rtcp_changed";
    static constexpr const char* kConfRtcpChanged = "conf_rtcp_changed";
    static constexpr const char* kUtEnabled = "ut_enabled";
    static constexpr const char* kUtUpdIps = "ut_upd_ips";
    static constexpr const char* kUtChangePwd = "ut_change_pwd";
    static constexpr const char* kUtQueryCb = "ut_query_cb";
    static constexpr const char* kUtUpdCb = "ut_upd_cb";
    static constexpr const char* kUtQueryCw = "ut_query_cw";
    static constexpr const char* kUtUpdCw = "ut_upd_cw";
    static constexpr const char* kUtQueryCf = "ut_query_cf";
    static constexpr const char* kUtUpdCf = "ut_upd_cf";
    static constexpr const char* kUtQueryClir = "ut_query_clir";
    static constexpr const char* kUtUpdClir = "ut_upd_clir";
    static constexpr const char* kUtQueryClip = "ut_query_clip";
    static constexpr const char* kUtUpdClip = "ut_upd_clip";
    static constexpr const char* kSmsRpType = "sms_rp_type";
    static constexpr const char* kSmsMsgSerial = "sms_msg_serial";
    static constexpr const char* kCapture = "Capture";
    static constexpr const char* kFace = "Face";
    static constexpr const char* kSourceType = "SourceType";
    static constexpr const char* kWindow = "Window";
    static constexpr const char* kFrameRate = "FrameRate";
    static constexpr const char* kVideoError = "VideoError";

    // The configuration and data directories
    static constexpr const char* kConfigDir = "/etc/com.dravinelto.vowifi";
    // Like kConfigDir it has no trailing slash, so a path below it needs one put in between, and
    // the pointer must become a std::string before "/" can be appended. On Android a directory
    // under /data/data belongs to the package of that name, so the last part has to agree with the
    // package the library runs in.
    static constexpr const char* kDataDir = "/data/data/com.dravinelto.vowifi";
};

}  // namespace zelk_vowifi
