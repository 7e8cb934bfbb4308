// The phase-check record's report (showbinfile) and its station rules.
#include "PhaseCheck.h"

#include <errno.h>
#include <fcntl.h>
#include <mtd/ubi-user.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "ATProcesser.h"
#include "Log.h"

namespace {

// The version from the record's bytes alone: "QX15" when bytes 0 and 1 are '5' and '1'.
const PhaseCheckLayout& layoutOfBytes(const std::string& record) {
    // Every other start, a record shorter than two bytes included, gets the small layout; callers
    // that need a valid record check the magic first.
    return record.size() >= 2 && record[0] == '5' && record[1] == '1' ? kQX15 : kQX09;
}

// Reading past the end gives 0, so the field and bit readers need no length check of their own.
uint8_t byteAt(const std::string& record, size_t offset) {
    return offset < record.size() ? static_cast<uint8_t>(record[offset]) : 0;
}

// Bit i of a little-endian bit set: bit i mod 8 of the byte at offset + i div 8.
bool bitAt(const std::string& record, size_t offset, int i) {
    // Bit 10, for example, is bit 2 of the byte at offset + 1.
    return (byteAt(record, offset + static_cast<size_t>(i) / 8) >> (i % 8)) & 1;
}

// A field in its whole width, NUL fill included.
std::string field(const std::string& record, size_t offset, size_t width) {
    // The result always has exactly width bytes, so it can hold NULs in the middle of a longer
    // text; printing it through c_str() stops at the first of them.
    std::string out(width, '\0');
    for (size_t i = 0; i < width; ++i) out[i] = static_cast<char>(byteAt(record, offset + i));
    return out;
}

}  // namespace

// Reads the word afresh from phasecheckPath on each call. A file that cannot be opened or has
// fewer than 4 bytes gives 0, which matches none of the known magics. The bytes "90XQ" (0x39,
// 0x30, 0x58, 0x51) give 0x51583039, which is kMagicQX09.
uint32_t ATProcesser::readMagic() {
    unsigned char b[4] = {};
    std::ifstream f(phasecheckPath, std::ios::binary);
    if (f) f.read(reinterpret_cast<char*>(b), 4);
    const uint32_t magic = f ? static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                   static_cast<uint32_t>(b[2]) << 16 |
                                   static_cast<uint32_t>(b[3]) << 24
                             : 0;
    QLOGI("get magic: 0x%x!, %u!\n", magic, magic);
    return magic;
}

// Compares the characters in file order; a record shorter than four bytes cannot match.
bool ATProcesser::checkMagic(const std::string& record) {
    const std::string head = record.substr(0, 4);
    return head == "50XQ" || head == "90XQ" || head == "51XQ";
}

// True when the station has been tested, which is a clear bit in iTestSign. The limit is the width
// of the bit set (16 or 32), not the number of station names (15 or 20); a station outside it
// counts as not tested.
bool ATProcesser::isStationTest(int station, const std::string& record) {
    const PhaseCheckLayout& l = layoutOfBytes(record);
    const int stations = static_cast<int>(l.bitsWidth * 8);
    if (station < 0 || station >= stations) return false;
    QLOGI("isStationTest station = %d, Testflag_start =0x%x", station,
          byteAt(record, l.testSign + static_cast<size_t>(station) / 8));
    return !bitAt(record, l.testSign, station);
}

// A clear bit in iItem is a pass, with one exception: for stations 0 to 7 a zero RESULT_START_FLAG
// turns the meaning round. With a low byte of 0x05, station 2 (bit set) passes when the flag is 0
// and fails when it is not; station 10 never looks at the flag.
bool ATProcesser::isStationPass(int station, const std::string& record) {
    const PhaseCheckLayout& l = layoutOfBytes(record);
    const int stations = static_cast<int>(l.bitsWidth * 8);
    if (station < 0 || station >= stations) return false;
    const uint8_t tested = byteAt(record, l.item + static_cast<size_t>(station) / 8);
    const bool set = bitAt(record, l.item, station);
    if (station < 8) {
        const uint8_t flag = byteAt(record, l.resultStartFlag);
        QLOGI("isStationPass station = %d, Testflag_start =0x%x, Testflag_flag =0x%x", station,
              tested, flag);
        if (flag != 0) {
            QLOGI("isStationPass stream[RESULT_START_FLAG] == 1");
            return !set;
        }
        QLOGI("isStationPass stream[RESULT_START_FLAG] == 0");
        return set;
    }
    QLOGI("isStationPass station = %d, Testflag_start =0x%x", station, tested);
    return !set;
}

// Takes the layout from the magic in phasecheckPath but the bytes from the record passed in. An
// unknown magic gives empty text; otherwise the whole field is returned, NUL fill included.
std::string ATProcesser::getSn(const std::string& record, bool second) {
    const char* name = second ? "getSn2" : "getSn1";
    const uint32_t magic = readMagic();
    const PhaseCheckLayout* l = nullptr;
    if (magic == kMagicQX05 || magic == kMagicQX09) {
        l = &kQX09;
        QLOGI("%s from qx09", name);
    } else if (magic == kMagicQX15) {
        l = &kQX15;
        QLOGI("%s from qx15", name);
    } else {
        QLOGI("writephasecheck magic read is %d", static_cast<int>(magic));
        if (!second) QLOGI("getSn1 out");
        return {};
    }
    const size_t offset = second ? l->sn2 : l->sn1;
    // A first byte of 0x80 or more is not ASCII and marks the number as unset or damaged; a first
    // byte of 0 passes and gives a field that starts with NUL.
    if (record.empty() || (byteAt(record, offset) & 0x80) != 0)
        return second ? "Invalid Sn2!" : "Invalid Sn1!";
    std::string sn = field(record, offset, l->snWidth);
    QLOGI(second ? "sn2= %s" : "sn1= %s", sn.c_str());
    if (!second) QLOGI("getSn1 out");
    return sn;
}

std::string ATProcesser::getSn1(const std::string& record) { return getSn(record, false); }
std::string ATProcesser::getSn2(const std::string& record) { return getSn(record, true); }

// Builds one line per station: the name in its full width, then " Not test", " Pass" or " Failed".
// The result bit is looked at only for a station that was tested.
std::string ATProcesser::getTestsAndResult(const std::string& record) {
    QLOGI("getTestsAndResult");
    // Byte 56 is checked for both sizes (in the larger record it lies inside SN1).
    if (record.empty() || (byteAt(record, 56) & 0x80) != 0) return "Invalid Phase check!";
    QLOGI("getTestsAndResult stream = %s", record.c_str());
    const PhaseCheckLayout& l = layoutOfBytes(record);
    const bool qx15 = &l == &kQX15;
    std::string all;
    // The list ends at the first name that starts with NUL, or after maxStations names when all
    // slots are used.
    for (size_t i = 0; i < l.maxStations && byteAt(record, l.names + i * l.nameWidth) != 0; ++i) {
        const int station = static_cast<int>(i);
        std::string line = field(record, l.names + i * l.nameWidth, l.nameWidth);
        if (!isStationTest(station, record))
            line += " Not test";
        else
            line += isStationPass(station, record) ? " Pass" : " Failed";
        line += "\n";
        if (qx15) {
            QLOGI("getTestsAndResult i=%d,testResult = %s", station, line.c_str());
        } else {
            QLOGI("getTestsAndResult i=%d, testResult = %s", station, line.c_str());
            QLOGI("getTestsAndResult i = %d,testResult = %s, testName = %s", station, line.c_str(),
                  line.substr(0, l.nameWidth).c_str());
        }
        all += line;
    }
    QLOGI("******return allResult : %s*****", all.c_str());
    return all;
}

std::string ATProcesser::showBinFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "open file error.\n";
    // The first 500 bytes, one at a time; bytes past the end of the file are 0.
    std::string record(500, '\0');
    // Once get() fails the stream stays failed, so each later byte becomes 0 as well. 500 bytes
    // cover the larger record of 492.
    for (char& c : record)
        if (!f.get(c)) c = '\0';
    if (!checkMagic(record)) return "Check Phase Failed.\n";
    std::string content = "SN1:\n" + getSn1(record) + "\n" + "SN2:\n" + getSn2(record) + "\n\n" +
                          getTestsAndResult(record) + "\n";
    QLOGI("content = %s", content.c_str());
    return content;
}

// Picks the layout by the magic now in the file. With an unknown magic nothing is written and the
// answer is empty text.
std::string ATProcesser::writephasecheck(const std::string& type, const std::string& station,
                                         const std::string& value) {
    const uint32_t magic = readMagic();
    if (magic == kMagicQX05 || magic == kMagicQX09) {
        QLOGI("writephasecheck go to qx09");
        return writePhaseCheck(kQX09, type, station, value);
    }
    if (magic == kMagicQX15) {
        QLOGI("writephasecheck go to qx15");
        return writePhaseCheck(kQX15, type, station, value);
    }
    QLOGI("writephasecheck magic read is %d", static_cast<int>(magic));
    return {};
}

// Changes one bit of one station, found by name, and rewrites the whole record. Type 0 works on
// iTestSign and type 1 on iItem; a nonzero value sets the bit and zero clears it. As a set
// iTestSign bit means untested, type 0 with value 0 marks a station as tested.
std::string ATProcesser::writePhaseCheck(const PhaseCheckLayout& l, const std::string& type,
                                         const std::string& station, const std::string& value) {
    // The address tells the version, because the callers pass kQX09 or kQX15 itself; a copy of a
    // layout would not compare equal.
    const bool small = &l == &kQX09;
    QLOGI(" writephasecheck type = %s,station = %s, value = %s", type.c_str(), station.c_str(),
          value.c_str());
    const int fd = ::open(phasecheckPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        QLOGI("writephasecheck open fail phasecheckPath = %s \n", phasecheckPath.c_str());
        return "open file error.\n";
    }
    // Closes the descriptor on every return below, which also gives up the lock.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    QLOGI("writephasecheck open Ok phasecheckPath = %s \n", phasecheckPath.c_str());
    // One writer at a time: each reads, changes and rewrites the whole record.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string record(l.size, '\0');
    size_t got = 0;
    while (got < l.size) {
        const ssize_t n = ::pread(fd, record.data() + got, l.size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // A short record is never written back: the bytes it lacks would become zeros.
    if (got < l.size) {
        QLOGI("writephasecheck read fail phasecheckPath = %s \n", phasecheckPath.c_str());
        return "read file error.\n";
    }
    const uint32_t count = static_cast<uint32_t>(byteAt(record, l.stationNum)) |
                           static_cast<uint32_t>(byteAt(record, l.stationNum + 1)) << 8 |
                           static_cast<uint32_t>(byteAt(record, l.stationNum + 2)) << 16 |
                           static_cast<uint32_t>(byteAt(record, l.stationNum + 3)) << 24;
    int index = -1;
    // Both limits are needed: count comes from the file and may exceed the slots the record has.
    for (size_t i = 0; i < l.maxStations && i < count; ++i) {
        std::string name = record.substr(l.names + i * l.nameWidth, l.nameWidth);
        // Cuts the NUL fill off for the comparison. A name that uses the full width has no NUL of
        // its own, and strlen then stops at the string's terminator.
        name.resize(std::strlen(name.c_str()));
        if (name == station) {
            index = static_cast<int>(i);
            break;
        }
    }
    if (index < 0) {
        QLOGI("writephasecheck not find the station");
        return "not find the station.\n";
    }
    if (small)
        QLOGI("writephasecheck station %s is found, index = %d", station.c_str(), index);
    else
        QLOGI("writephasecheck station  %s is found,index =%d", station.c_str(), index);
    // atoi gives 0 for text that is not a number, so such a type selects iTestSign and such a
    // value clears the bit.
    const int t = std::atoi(type.c_str()), v = std::atoi(value.c_str());
    QLOGI(
        small ? " writephasecheck type = %d, value =%d" : " writephasecheck type = %d, value =%d'",
        t, v);
    if (t != 0 && t != 1) return "write phasecheck OK.";
    // For index 9 and type 1 in the small layout this is byte 254 + 1 = 255 and bit 1 << 1 = 0x02.
    const size_t offset = (t == 0 ? l.testSign : l.item) + static_cast<size_t>(index) / 8;
    const auto bit = static_cast<uint8_t>(1u << (index % 8));
    auto& byte = reinterpret_cast<uint8_t&>(record[offset]);
    byte = v != 0 ? byte | bit : byte & static_cast<uint8_t>(~bit);
    // A UBI volume is replaced through an announced update: the ioctl states how many bytes
    // follow, and the update is finished only when all of them are written. The record must
    // therefore have been read in full before this point. If the ioctl fails, the write is still
    // tried.
    if (phasecheckPath.find("ubi") != std::string::npos) {
        int64_t bytes = static_cast<int64_t>(l.size);
        if (::ioctl(fd, UBI_IOCVOLUP, &bytes) != 0)
            QLOGI("writephasecheck volume update failed: %s", std::strerror(errno));
    }
    size_t put = 0;
    while (put < l.size) {
        const ssize_t n = ::pwrite(fd, record.data() + put, l.size - put, static_cast<off_t>(put));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    ::fsync(fd);
    // Rebuilds the changed bit set as a little-endian number, for the log alone.
    uint32_t bits = 0;
    const size_t field_at = t == 0 ? l.testSign : l.item;
    for (size_t i = 0; i < l.bitsWidth; ++i)
        bits |= static_cast<uint32_t>(byteAt(record, field_at + i)) << (8 * i);
    if (t == 1 && small)
        QLOGI("writephasecheck phasecheck_zelk iItem 0x%x'", bits);
    else
        QLOGI(" writephasecheck phasecheck_zelk iTestSign 0x%x'", bits);
    if (put < l.size) return "write phasecheck failed.\n";
    return "write phasecheck OK.";
}
