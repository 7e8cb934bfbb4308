// The capture threads that the core starts, in their start order, with their running flags.
#pragma once

#include <atomic>
#include <vector>

struct config_entry;

struct capture_thread {
    const char* name;
    void (*body)();
    std::atomic<int>* running;
};

extern const std::vector<capture_thread> capture_threads;

// Thread bodies.
void stream_log_handler();
void kmemleak_handler();
void tcp_log_handler();
void bt_log_handler();
void modem_log_handler();
void handle_modem_state_monitor();
void snapshot_log_handler();
void notify_log_handler();
void command_handler();

// Snapshots; each answers 0.
int capture_all(config_entry* list);
int capture_startup_snaps(config_entry* list);
int capture_snap_by_name(config_entry* list, const char* prefix, const char* out_path);
// Runs the screen capture program into `path`; answers its exit status, -1 when it did
// not run.
int capture_screenshot(const char* path);

// Stream helpers used beyond their thread.
void write_time_banner(config_entry* entry);
// Sets the snoop log output (and its folder, when given) in the Bluetooth stack's file.
void operate_bt_status(const char* value, const char* name);
