// The factory test program's log: tag "FACTORY"; messages begin with the logging
// function's name; error lines end with errno, its text and the source line.
#pragma once

#include <android/log.h>

#include <cerrno>
#include <cstring>

#define FACTORY_LOG_TAG "FACTORY"

#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, FACTORY_LOG_TAG, __VA_ARGS__)
#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, FACTORY_LOG_TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, FACTORY_LOG_TAG, __VA_ARGS__)

// Appends "[errno][text][line]" to an error message whose format ends in "[%d][%s][%d]\n".
#define LOGE_ERRNO(fmt, ...) LOGE(fmt, __VA_ARGS__, errno, std::strerror(errno), __LINE__)
