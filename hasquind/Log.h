// The system log of hasquind: tag "QUAVENTOR"; the server logs at debug priority, the
// command handlers at info priority.
#pragma once

#include <android/log.h>

#define QLOGD(...) __android_log_print(ANDROID_LOG_DEBUG, "QUAVENTOR", __VA_ARGS__)
#define QLOGI(...) __android_log_print(ANDROID_LOG_INFO, "QUAVENTOR", __VA_ARGS__)
