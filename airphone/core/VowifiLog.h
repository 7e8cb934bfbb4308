// The library's log: every record goes to the Android log under one tag.
#pragma once

#include <android/log.h>

#define VOWIFI_TAG "[VowifiService]"
#define VLOGD(...) __android_log_print(ANDROID_LOG_DEBUG, VOWIFI_TAG, __VA_ARGS__)
#define VLOGI(...) __android_log_print(ANDROID_LOG_INFO, VOWIFI_TAG, __VA_ARGS__)
#define VLOGW(...) __android_log_print(ANDROID_LOG_WARN, VOWIFI_TAG, __VA_ARGS__)
#define VLOGE(...) __android_log_print(ANDROID_LOG_ERROR, VOWIFI_TAG, __VA_ARGS__)
