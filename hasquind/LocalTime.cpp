/*
 * Turns epoch seconds into local-time text in two ways: by adding a stored UTC offset and
 * splitting the sum with integer arithmetic, or through localtime_r for times outside the stored
 * stretch. Both end in the same formatter. update() has to run first for the quick way; before it,
 * from_ is 1 and until_ is 0, so holds() is false for every time.
 */
#include "LocalTime.h"

#include <charconv>
#include <cstring>

namespace {

constexpr time_t kHour = 3600;
constexpr time_t kWeek = 7 * 24 * kHour;

// A time that localtime_r cannot convert counts as offset 0.
long offsetAt(time_t t) {
    tm local{};
    return ::localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
}

// The civil date and time of `t` seconds after the epoch (proleptic Gregorian calendar).
tm civil(long long t) {
    long long days = t / 86400;
    long long secs = t % 86400;
    // Division truncates toward zero, so -1 is moved to second 86399 of day -1.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    tm out{};
    out.tm_hour = static_cast<int>(secs / 3600);
    out.tm_min = static_cast<int>(secs / 60 % 60);
    out.tm_sec = static_cast<int>(secs % 60);
    out.tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    // Days to year, month and day, counted in 400-year eras from 0000-03-01.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, which puts the leap day at the year's end: 1970-01-01 has doy 306
    // and mp 10, hence day 1, month 1 and the year after yoe + era * 400.
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    out.tm_mday = static_cast<int>(day);
    out.tm_mon = static_cast<int>(month - 1);
    out.tm_year = static_cast<int>(year - 1900);
    return out;
}

}  // namespace

void LocalTime::update(time_t now) {
    offset_ = offsetAt(now);
    from_ = now;
    // Hour by hour to the first hour of another offset, then to its first second.
    time_t same = now;
    time_t other = 0;
    for (time_t probe = now + kHour; probe <= now + kWeek; probe += kHour) {
        if (offsetAt(probe) != offset_) {
            other = probe;
            break;
        }
        same = probe;
    }
    if (other == 0) {
        // No change was found, so the last hour probed, now + kWeek, ends the stretch.
        until_ = same;
        return;
    }
    // same has the known offset and other has not; halving the gap keeps that true until the two
    // are adjacent seconds.
    while (other - same > 1) {
        const time_t mid = same + (other - same) / 2;
        (offsetAt(mid) == offset_ ? same : other) = mid;
    }
    until_ = other;
}

std::string LocalTime::text(time_t t) const {
    if (!holds(t)) return ctimeText(t);
    return ctimeText(civil(static_cast<long long>(t) + offset_));
}

std::string ctimeText(time_t t) {
    tm local{};
    if (::localtime_r(&t, &local) == nullptr) return {};
    return ctimeText(local);
}

std::string ctimeText(const tm& local) {
    // Both fields index the name tables below, so a value outside them gives empty text.
    if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11) return {};
    static constexpr char kDays[] = "SunMonTueWedThuFriSat";
    static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const auto two = [](char* at, int v) {
        at[0] = static_cast<char>('0' + v / 10 % 10);
        at[1] = static_cast<char>('0' + v % 10);
    };
    char text[40] = "Www Mmm dd hh:mm:ss ";
    std::memcpy(text, kDays + 3 * local.tm_wday, 3);
    std::memcpy(text + 4, kMonths + 3 * local.tm_mon, 3);
    two(text + 8, local.tm_mday);
    if (text[8] == '0') text[8] = ' ';  // the day is padded with a blank
    two(text + 11, local.tm_hour);
    two(text + 14, local.tm_min);
    two(text + 17, local.tm_sec);
    const auto year = std::to_chars(text + 20, text + sizeof text, 1900LL + local.tm_year);
    return std::string(text, year.ptr);
}
