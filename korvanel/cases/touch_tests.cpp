// The touch panel test (case 1) and the multi-touch test (case 2), each with a worker
// thread that reads the touch screen device named by the configuration's "Ts" sensor.
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <thread>
#include <vector>

#include "cases/cases.h"
#include "cases/sensor_access.h"
#include "config.h"
#include "gr/graphics.h"
#include "log.h"
#include "result.h"
#include "ui/keys.h"
#include "ui/ui.h"
#include "util.h"

namespace {

// Opens the configured touch screen; -1 when it is not configured or not found.
UniqueFd open_touch_device(const char* func) {
    // get_sensor_name() gives an empty string, not null, for a kind the configuration left out, so
    // the first character tells whether a touch screen is configured.
    const char* name = get_sensor_name(SENSOR_TS);
    if (name[0] == '\0') {
        LOGE("%s: mmitest get tp event %s failed\n", func, name);
        return UniqueFd();
    }
    UniqueFd fd(get_sensor_name(name));
    if (!fd) LOGE("%s: mmitest open %s tp fail\n", func, name);
    return fd;
}

// The maxima of the multi-touch position axes; false when a range cannot be read or is
// empty (a scale by it would divide by zero).
bool touch_maxima(int fd, int* max_x, int* max_y, const char* func) {
    // The axis minimum is not used: the workers scale by the maximum alone and so take both axes
    // to start at 0. The outputs are written after the checks, so a false return leaves the
    // caller's values as they were.
    input_absinfo ax{}, ay{};
    if (ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &ax) < 0 ||
        ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &ay) < 0 || ax.maximum <= 0 || ay.maximum <= 0) {
        LOGE("%s: mmitest can not get absinfo\n", func);
        return false;
    }
    *max_x = ax.maximum;
    *max_y = ay.maximum;
    return true;
}

// Waits up to 1 s for one event of `fd`: 1 read, 0 none (time-out or would block), -1
// when the device failed.
int read_touch_event(int fd, input_event* ev, const char* func) {
    // The wait is bounded so that a worker calling this in a loop looks at its running flag again
    // after at most about a second, which also bounds the join at the end of a test.
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, 1000);
    if (n == 0) {
        LOGD("%s: mmitest [%s]: timeout, %ld\n", func, "touch", 1000L);
        return 0;
    }
    // A signal that interrupts poll() counts as no event; other errors end the worker's loop.
    if (n < 0) return errno == EINTR ? 0 : -1;
    // poll() also returns for an error or hang-up with no data to read, as when the device goes
    // away.
    if ((p.revents & POLLIN) == 0) return -1;
    ssize_t got = read(fd, ev, sizeof *ev);
    if (got == static_cast<ssize_t>(sizeof *ev)) return 1;
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    return -1;
}

// The touch panel grid.
struct grid_rect {
    int x0, y0, x1, y1;
    bool done;
};

// The cells along the four screen edges. The corner cells appear twice, in left or right and again
// in top or bottom. done equals the number of cells whose flag is set, which mark() keeps true.
struct tp_grid {
    int w, h, rw, rh;
    grid_rect left[11], right[11], top[5], bottom[5];
    int done = 0;
};

// Splits the screen into 5 columns and 11 rows and shares the remainder between the outer cells.
// At 1080 x 1920, rw is 216, rh is 174 and oy is (1920 % 11) / 2 = 3: the first side cell spans y
// 0 to 177, the second 177 to 351 and the last 1743 to 1919. Without stretching the first and last
// cells, a strip at the screen edge would stay outside the grid.
void make_grid(tp_grid* g, int w, int h) {
    g->w = w;
    g->h = h;
    g->rw = w / 5;
    g->rh = h / 11;
    int ox = (w % 5) / 2, oy = (h % 11) / 2;
    for (int i = 0; i < 11; ++i) {
        int y0 = i == 0 ? 0 : oy + i * g->rh;
        int y1 = i == 10 ? h - 1 : oy + (i + 1) * g->rh;
        g->left[i] = {0, y0, ox + g->rw, y1, false};
        g->right[i] = {ox + 4 * g->rw, y0, w - 1, y1, false};
    }
    for (int j = 0; j < 5; ++j) {
        int x0 = j == 0 ? 0 : ox + j * g->rw;
        int x1 = j == 4 ? w - 1 : ox + (j + 1) * g->rw;
        g->top[j] = {x0, 0, x1, oy + g->rh, false};
        g->bottom[j] = {x0, oy + 10 * g->rh, x1, h - 1, false};
    }
    g->done = 0;
}

// The colour follows the done flag, so drawing a cell again after setting the flag turns it from
// red to green.
void draw_rect(const grid_rect& r) {
    ui_set_color(r.done ? CL_GREEN : CL_RED);
    ui_draw_line(r.x0, r.y0, r.x1, r.y0);
    ui_draw_line(r.x1, r.y0, r.x1, r.y1);
    ui_draw_line(r.x1, r.y1, r.x0, r.y1);
    ui_draw_line(r.x0, r.y1, r.x0, r.y0);
}

void draw_grid(tp_grid* g) {
    for (auto* group : {g->left, g->right}) {
        for (int i = 0; i < 11; ++i) draw_rect(group[i]);
    }
    for (auto* group : {g->top, g->bottom}) {
        for (int j = 0; j < 5; ++j) draw_rect(group[j]);
    }
}

// Drops an index outside the group, so check_grid() may divide without clamping: at 1920 high, y =
// 1915 gives 1915 / 174 = 11, one past the last side cell. A cell already done is dropped as well,
// since counting it twice would let a finger reach the pass count without covering the grid.
void mark(tp_grid* g, grid_rect* group, int count, int index, const char* what) {
    if (index < 0 || index >= count || group[index].done) return;
    group[index].done = true;
    ++g->done;
    draw_rect(group[index]);
    // "drawed" is the log text as readers of the log know it; keep it.
    LOGD("%s: %s drawed, rect_cnt=%d\n", "tp_thread", what, g->done);
}

// The sides are tested before the top and bottom, so a touch in a corner is booked to the side
// cell and marks one cell, not two. A touch in the middle of the screen matches no branch and
// marks nothing.
void check_grid(tp_grid* g, int x, int y) {
    if (x >= 0 && x <= g->rw)
        mark(g, g->left, 11, y / g->rh, "rect_r1");
    else if (x >= g->w - g->rw && x < g->w)
        mark(g, g->right, 11, y / g->rh, "rect_r2");
    else if (y >= 0 && y <= g->rh)
        mark(g, g->top, 5, x / g->rw, "rect_c1");
    else if (y >= 10 * g->rh && y <= 11 * g->rh)
        mark(g, g->bottom, 5, x / g->rw, "rect_c2");
}

// At 1080 wide the sides give 11 + 11 cells, and the top and bottom give 3 + 3 because their
// corner cells are booked to the sides: 28 in all, less than the 32 entries of tp_grid.
constexpr int kGridToPass = 28;

// Turns position events into strokes and marked cells until the grid is complete, the device fails
// or the test clears running. If the device cannot be opened or has no usable range, the loop is
// skipped and the fail key is pushed straight away.
void tp_thread(std::atomic<bool>* running, tp_grid* grid) {
    const char* func = "tp_thread";
    UniqueFd fd = open_touch_device(func);
    int max_x = 0, max_y = 0;
    if (fd && touch_maxima(fd.get(), &max_x, &max_y, func)) {
        LOGD("%s: mmitest tp_width=%d, tp_height=%d\n", func, max_x, max_y);
        // -1 stands for no position yet; the first point has nothing to be joined to and just
        // becomes the start of the first line.
        int x = -1, y = -1, last_x = -1, last_y = -1;
        while (*running) {
            input_event ev;
            int got = read_touch_event(fd.get(), &ev, func);
            if (got < 0) break;
            if (got == 0 || ev.type != EV_ABS) continue;
            if (ev.code == ABS_MT_POSITION_X) {
                // Scales from panel units to pixels: with a maximum of 4095 and a width of 1080, a
                // value of 2048 becomes 2048 * 1080 / 4095 = 540.
                x = ev.value * grid->w / max_x;
                continue;
            }
            if (ev.code != ABS_MT_POSITION_Y) continue;
            // Y completes a point: it is paired with the latest X, so X has to come before Y in a
            // report.
            y = ev.value * grid->h / max_y;
            if (x >= 0 && last_x >= 0 && (x != last_x || y != last_y)) {
                LOGD("%s: current loction:(%d,%d)\n", func, x, y);
                ui_set_color(CL_WHITE);
                ui_draw_line(last_x, last_y, x, y);
                check_grid(grid, x, y);
                gr_flip();
                if (grid->done >= kGridToPass) {
                    *running = false;
                    ui_push_result_key(RESULT_PASS);
                }
            }
            last_x = x;
            last_y = y;
        }
    }
    // On every way out; a pass pushed before is read first.
    ui_push_result_key(RESULT_FAIL);
}

}  // namespace

// Returns pass for volume-down, fail for power and RESULT_NONE for volume-up, and saves that value
// as the result of case 1.
int test_tp_start() {
    // The worker adds single strokes and cells and does not redraw the grid, so what is already on
    // the screen has to stay there from one gr_flip() to the next.
    gr_set_single_buffer(true);
    ui_clear_screen();
    tp_grid grid;
    make_grid(&grid, gr_screen_width(), gr_screen_height());
    draw_grid(&grid);
    gr_flip();
    std::atomic<bool> running{true};
    std::thread worker(tp_thread, &running, &grid);
    int key;
    do {
        // The volume-up key ends the test too: it needs a "next" label.
        key = ui_wait_button(nullptr, "", nullptr);
    } while (key != KEY_VOLUMEDOWN && key != KEY_VOLUMEUP && key != KEY_POWER);
    // The worker holds pointers to running and grid, which live on this stack frame, so it must be
    // joined before the function returns. It may take up to a second to notice the flag while it
    // waits for an event.
    running = false;
    worker.join();
    int ret = RESULT_NONE;
    if (key == KEY_VOLUMEDOWN) ret = RESULT_PASS;
    if (key == KEY_POWER) ret = RESULT_FAIL;
    save_case_result(1, ret);
    gr_set_single_buffer(false);
    sleep_ms(800);
    return ret;
}

namespace {

// State of the multi-touch test, written by the worker once the thread runs. A coordinate of -1
// means the contact is not down. The half-size r sets both the drawn squares and the least travel
// that counts as a pinch.
struct multi_touch {
    int w, h, r;
    int ax = -1, ay = -1, bx = -1, by = -1;
    int slot = -1;  // no slot selected yet: positions go to A
    // The widest distance between the contacts so far, in pixels. Type A handling sets it back to
    // 0 when a frame has other than two contacts; type B handling keeps it.
    int largest = 0;
    bool passed = false;
    int prev[4];  // the squares' previous centres: A x, y, B x, y
    // Type A: the contact reports of the frame.
    std::vector<std::pair<int, int>> reports;
    int report_x = -1, report_y = -1;
};

// Fills a square of half-size r around (x, y), clipped to the screen and kept below
// the title and first text rows.
void fill_square(const multi_touch& m, int x, int y) {
    int top_limit = ui_text_baseline(3);
    int x0 = std::max(x - m.r, 0), x1 = std::min(x + m.r, m.w);
    int y0 = std::max(y - m.r, top_limit), y1 = std::min(y + m.r, m.h);
    // A square clipped down to nothing is skipped instead of being passed on with reversed edges.
    if (x1 > x0 && y1 > y0) gr_fill_rect(x0, y0, x1, y1);
}

// Both old squares are erased before either new one is drawn; otherwise erasing one could cut into
// the other when they are close. A lifted contact has -1 and falls back to its previous centre, so
// its square stays where the finger left it.
void redraw(multi_touch* m) {
    ui_set_color(CL_SCREEN_BG);
    fill_square(*m, m->prev[0], m->prev[1]);
    fill_square(*m, m->prev[2], m->prev[3]);
    if (m->passed) {
        ui_set_color(CL_GREEN);
        ui_show_text(3, 0, "PASS");
    }
    ui_set_color(CL_YELLOW);
    int a[2] = {m->ax >= 0 ? m->ax : m->prev[0], m->ay >= 0 ? m->ay : m->prev[1]};
    int b[2] = {m->bx >= 0 ? m->bx : m->prev[2], m->by >= 0 ? m->by : m->prev[3]};
    fill_square(*m, a[0], a[1]);
    fill_square(*m, b[0], b[1]);
    gr_flip();
    m->prev[0] = a[0];
    m->prev[1] = a[1];
    m->prev[2] = b[0];
    m->prev[3] = b[1];
}

// The pinch rule at a frame end with both contacts: true once passed.
bool pinch(multi_touch* m, int divisor) {
    int dx = m->ax - m->bx, dy = m->ay - m->by;
    // The squares are summed as double because their sum could exceed an int for large
    // coordinates.
    int d =
        static_cast<int>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
    // The contacts must first move apart and then close in by at least one square's width and by 1
    // / divisor of the widest distance. At 1920 high r is 96: from a widest distance of 900,
    // divisor 3 asks for max(192, 300) = 300, so 600 passes; divisor 2 asks for 450.
    if (d > m->largest) {
        m->largest = d;
    } else if (m->largest - d >= 2 * m->r && m->largest - d >= m->largest / divisor) {
        m->passed = true;
    }
    return m->passed;
}

enum driver_type { TYPE_UNKNOWN, TYPE_A, TYPE_B };

// Tells the two kernel multi-touch protocols apart by the axes the device announces: slots or
// tracking ids mean type B, bare positions type A. The bit of axis c is bit c % 8 of byte c / 8,
// so ABS_MT_SLOT (47) is bit 7 of byte 5.
driver_type check_driver_type(int fd) {
    unsigned char bits[(ABS_MAX + 8) / 8] = {};
    if (ioctl(fd, EVIOCGBIT(EV_ABS, sizeof bits), bits) < 0) return TYPE_UNKNOWN;
    auto has = [&](int code) { return (bits[code / 8] & (1 << (code % 8))) != 0; };
    if (!has(ABS_MT_POSITION_X) || !has(ABS_MT_POSITION_Y)) return TYPE_UNKNOWN;
    return has(ABS_MT_TRACKING_ID) || has(ABS_MT_SLOT) ? TYPE_B : TYPE_A;
}

// Type B sends changes per slot, so positions persist in m between frames and a contact that did
// not move keeps its last value.
void handle_type_b(multi_touch* m, const input_event& ev, float rx, float ry,
                   std::atomic<bool>* running) {
    if (ev.type == EV_ABS) {
        // Slot 1 is contact B and other values are contact A. The kernel repeats the slot number
        // only when it changes, which is why it is kept in m.
        bool b = m->slot == 1;
        switch (ev.code) {
            case ABS_MT_SLOT:
                m->slot = ev.value;
                break;
            case ABS_MT_POSITION_X:
                (b ? m->bx : m->ax) = static_cast<int>(ev.value * rx);
                break;
            case ABS_MT_POSITION_Y:
                (b ? m->by : m->ay) = static_cast<int>(ev.value * ry);
                break;
            case ABS_MT_TRACKING_ID:
                // A tracking id of -1 is the protocol's sign that the contact in this slot was
                // lifted.
                if (ev.value < 0) {
                    LOGD("%s: reless %s\n", "multi_tp_thread", b ? "B" : "A");
                    if (b)
                        m->bx = m->by = -1;
                    else
                        m->ax = m->ay = -1;
                }
                break;
        }
        return;
    }
    // Positions are judged at the end of a frame, since before that a new x may still be paired
    // with an old y.
    if (ev.type != EV_SYN || ev.code != SYN_REPORT) return;
    if (m->ax >= 0 && m->ay >= 0 && m->bx >= 0 && m->by >= 0 && pinch(m, 3)) *running = false;
    redraw(m);
}

// Type A sends the contacts anew in each frame: each ends with SYN_MT_REPORT and the frame with
// SYN_REPORT. They are collected in reports and become A and B in order of arrival.
void handle_type_a(multi_touch* m, const input_event& ev, float rx, float ry,
                   std::atomic<bool>* running) {
    if (ev.type == EV_ABS) {
        if (ev.code == ABS_MT_POSITION_X) m->report_x = static_cast<int>(ev.value * rx);
        if (ev.code == ABS_MT_POSITION_Y) m->report_y = static_cast<int>(ev.value * ry);
        return;
    }
    if (ev.type != EV_SYN) return;
    if (ev.code == SYN_MT_REPORT) {
        // An empty SYN_MT_REPORT, which drivers send when no finger is down, adds no contact.
        if (m->report_x >= 0 && m->report_y >= 0) {
            if (m->reports.size() < 2)
                m->reports.push_back({m->report_x, m->report_y});
            else
                LOGD("%s: data error !\n", "multi_tp_thread");
        }
        // Cleared so that the next contact cannot inherit a coordinate from this one.
        m->report_x = m->report_y = -1;
        return;
    }
    if (ev.code != SYN_REPORT) return;
    if (m->reports.size() == 2) {
        m->ax = m->reports[0].first;
        m->ay = m->reports[0].second;
        m->bx = m->reports[1].first;
        m->by = m->reports[1].second;
        if (pinch(m, 2)) {
            // "successfull" is the log text as readers of the log know it; keep it.
            LOGD("%s: multi_touch successfull\n", "multi_tp_thread");
            *running = false;
        }
    } else {
        // With fewer than two contacts the pinch starts over, so the distance of an earlier pair
        // cannot count for the next.
        m->ax = m->ay = m->bx = m->by = -1;
        m->largest = 0;
    }
    m->reports.clear();
    redraw(m);
}

void multi_tp_thread(std::atomic<bool>* running, multi_touch* m) {
    const char* func = "multi_tp_thread";
    UniqueFd fd = open_touch_device(func);
    int max_x = 0, max_y = 0;
    if (fd && touch_maxima(fd.get(), &max_x, &max_y, func)) {
        float rx = static_cast<float>(m->w) / static_cast<float>(max_x);
        float ry = static_cast<float>(m->h) / static_cast<float>(max_y);
        LOGD("%s: mmitest: ratio_x = %f  ratio_y = %f\n", func, static_cast<double>(rx),
             static_cast<double>(ry));
        driver_type type = TYPE_UNKNOWN;
        while (*running) {
            input_event ev;
            int got = read_touch_event(fd.get(), &ev, func);
            if (got < 0) break;
            if (got == 0) continue;
            // Checked at the first event, and again at later ones for as long as the type is
            // unknown; until then events are dropped.
            if (type == TYPE_UNKNOWN) type = check_driver_type(fd.get());
            if (type == TYPE_B)
                handle_type_b(m, ev, rx, ry, running);
            else if (type == TYPE_A)
                handle_type_a(m, ev, rx, ry, running);
        }
    }
    // Pushed on every way out, so the test waiting for a button gets an answer even when the
    // device is missing.
    ui_push_result_key(m->passed ? RESULT_PASS : RESULT_FAIL);
}

}  // namespace

int test_multi_tp_start() {
    multi_touch m;
    m.w = gr_screen_width();
    m.h = gr_screen_height();
    m.r = m.h / 20;
    m.largest = 0;
    m.passed = false;
    gr_set_single_buffer(true);
    ui_clear_screen();
    ui_set_title("> Test Multi TP");
    ui_set_color(CL_GREEN);
    ui_show_text(2, 0, "Narrow the Colors, Please!");
    // The starting squares lie near opposite corners: at 1080 x 1920, A at (840, 480) and B at
    // (240, 1680). They also serve as the previous centres that the first redraw() erases.
    m.prev[0] = m.w - m.h / 8;
    m.prev[1] = m.h / 4;
    m.prev[2] = m.h / 8;
    m.prev[3] = m.h - m.h / 8;
    ui_set_color(CL_YELLOW);
    fill_square(m, m.prev[0], m.prev[1]);
    fill_square(m, m.prev[2], m.prev[3]);
    gr_flip();
    std::atomic<bool> running{true};
    std::thread worker(multi_tp_thread, &running, &m);
    int ret = ui_handle_button(nullptr, nullptr, nullptr);
    running = false;
    gr_set_single_buffer(false);
    // m and running are on this stack frame and in use by the worker until it is joined.
    worker.join();
    save_case_result(2, ret);
    sleep_ms(500);
    return ret;
}
