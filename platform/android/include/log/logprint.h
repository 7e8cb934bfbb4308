// Formatting of the Android log's binary records as the log reader prints them.
//
//   AndroidLogFormat* fmt = android_log_format_new();
//   android_log_setPrintFormat(fmt, android_log_formatFromString("threadtime"));
//   AndroidLogEntry e;
//   if (android_log_processLogBuffer(record, &e) == 0)
//       line = android_log_formatLogLine(fmt, buf, sizeof buf, &e, &len);
#pragma once

#include <android/log.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// One record of a kernel log device: this header, then `len` bytes of payload. Text
// buffers carry a priority byte, the tag and the message (each NUL-terminated); the events
// buffer carries a 32-bit tag number and one typed value.
struct logger_entry {
    uint16_t len;
    uint16_t hdr_size;
    int32_t pid;
    int32_t tid;
    int32_t sec;
    int32_t nsec;
    char msg[];
};

typedef enum {
    FORMAT_OFF = 0,
    FORMAT_BRIEF,
    FORMAT_PROCESS,
    FORMAT_TAG,
    FORMAT_THREAD,
    FORMAT_RAW,
    FORMAT_TIME,
    FORMAT_THREADTIME,
    FORMAT_LONG,
} AndroidLogPrintFormat;

typedef struct AndroidLogFormat AndroidLogFormat;
typedef struct EventTagMap EventTagMap;

typedef struct AndroidLogEntry {
    time_t tv_sec;
    long tv_nsec;
    android_LogPriority priority;
    int32_t pid;
    int32_t tid;
    const char* tag;
    size_t messageLen;
    const char* message;
} AndroidLogEntry;

AndroidLogFormat* android_log_format_new(void);
void android_log_format_free(AndroidLogFormat* format);
AndroidLogPrintFormat android_log_formatFromString(const char* text);
int android_log_setPrintFormat(AndroidLogFormat* format, AndroidLogPrintFormat print_format);

// Fills `entry` from a text record (pointers into the record); 0, or -1 when malformed.
int android_log_processLogBuffer(struct logger_entry* record, AndroidLogEntry* entry);
// Fills `entry` from an events record, its message formatted into `buf`; 0 or -1.
int android_log_processBinaryLogBuffer(struct logger_entry* record, AndroidLogEntry* entry,
                                       const EventTagMap* map, char* buf, int buf_len);
// The record as printed lines (each ending in a newline), in `buf` when it fits, else in
// memory the caller frees; nullptr on failure.
char* android_log_formatLogLine(AndroidLogFormat* format, char* buf, size_t buf_size,
                                const AndroidLogEntry* entry, size_t* out_length);

// The event tag map: lines "NUMBER NAME ..." ("#" comments); nullptr when unreadable.
EventTagMap* android_openEventTagMap(const char* path);
void android_closeEventTagMap(EventTagMap* map);
const char* android_lookupEventTag(const EventTagMap* map, unsigned int tag);

#ifdef __cplusplus
}
#endif
