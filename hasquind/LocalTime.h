// The local time of the Date header in the C library's ctime form without its newline
// ("Sat Dec 26 14:05:09 2026").
//
//   LocalTime zone;
//   zone.update(now);          // in the server, whenever the zone was read again or
//                              // zone.holds(now) is false
//   zone.text(t);              // in a child
//
// The server keeps the zone's offset from UTC and the stretch of time over which it holds
// (up to the zone's next change of offset, looked for a week ahead). Within that stretch a
// child turns the clock into the local time itself; the C library's zone code (its lock
// and state, pages every child would copy or page in) is asked only outside it.
#pragma once

#include <ctime>
#include <string>

class LocalTime {
  public:
    // Finds the offset at `now` and until when it holds.
    void update(time_t now);
    bool holds(time_t t) const { return t >= from_ && t < until_; }
    // `t` as local time in the ctime form.
    std::string text(time_t t) const;
    // The end of the stretch found by the last update (the first second of another offset,
    // or a week after it when none was found).
    time_t until() const { return until_; }

  private:
    time_t from_ = 1;
    time_t until_ = 0;
    long offset_ = 0;
};

// `t` as local time in the ctime form, by the C library's localtime_r.
std::string ctimeText(time_t t);
// The broken-down time in the ctime form.
std::string ctimeText(const tm& local);
