#include "diag/eng_diag_frame.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

diag_msg_head eng_diag_head_get(const uint8_t* msg) {
    diag_msg_head h;
    h.seq_num = eng_get_le32(msg);
    h.len = eng_get_le16(msg + 4);
    h.type = msg[6];
    h.subtype = msg[7];
    return h;
}

void eng_diag_head_put(uint8_t* msg, const diag_msg_head& head) {
    eng_put_le32(msg, head.seq_num);
    eng_put_le16(msg + 4, head.len);
    msg[6] = head.type;
    msg[7] = head.subtype;
}

namespace {

// Escaping works on 64-byte chunks: one mask with a bit for each flag or escape among the
// chunk's bytes, then the runs between them move with wide stores. The mask comes from the
// widest byte compare the processor has (on x86 AVX2 when present, else SSE2), or from plain
// 64-bit words elsewhere.
constexpr size_t kChunk = 64;

// Adding 3 takes the escape and the flag to the two lowest signed byte values (-128 and
// -127), so one compare finds both.
constexpr char kMoveSpecials = 3;
constexpr char kAboveSpecials = -126;

#if defined(__SSE2__)
struct Sse2 {
    // 0xFF where a byte is a flag or an escape.
    static __m128i specials(const uint8_t* p) {
        __m128i v;
        std::memcpy(&v, p, sizeof v);
        const __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(kMoveSpecials));
        return _mm_cmplt_epi8(moved, _mm_set1_epi8(kAboveSpecials));
    }
    static uint16_t block(const uint8_t* p) {
        return static_cast<uint16_t>(_mm_movemask_epi8(specials(p)));
    }
    // The special bytes in `chunks` chunks from `p` on, counted in byte lanes: the four
    // counters of a lane together gain at most four a chunk, so a run of 63 cannot overflow.
    static size_t count(const uint8_t* p, size_t chunks) {
        size_t total = 0;
        while (chunks != 0) {
            const size_t run = chunks < 63 ? chunks : 63;
            __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
            for (size_t k = 0; k < run; ++k, p += kChunk) {
                a = _mm_sub_epi8(a, specials(p));
                b = _mm_sub_epi8(b, specials(p + 16));
                c = _mm_sub_epi8(c, specials(p + 32));
                d = _mm_sub_epi8(d, specials(p + 48));
            }
            const __m128i sums = _mm_sad_epu8(_mm_add_epi8(_mm_add_epi8(a, b), _mm_add_epi8(c, d)),
                                              _mm_setzero_si128());
            total += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                     static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
            chunks -= run;
        }
        return total;
    }
    static uint64_t mask(const uint8_t* p) {
        return uint64_t{block(p)} | uint64_t{block(p + 16)} << 16 | uint64_t{block(p + 32)} << 32 |
               uint64_t{block(p + 48)} << 48;
    }
    // A chunk held in registers.
    struct Chunk {
        __m128i a, b, c, d;
    };
    static Chunk load(const uint8_t* p) {
        const auto* v = reinterpret_cast<const __m128i*>(p);
        return {_mm_loadu_si128(v), _mm_loadu_si128(v + 1), _mm_loadu_si128(v + 2),
                _mm_loadu_si128(v + 3)};
    }
    static void store(uint8_t* p, const Chunk& c) {
        auto* v = reinterpret_cast<__m128i*>(p);
        _mm_storeu_si128(v, c.a);
        _mm_storeu_si128(v + 1, c.b);
        _mm_storeu_si128(v + 2, c.c);
        _mm_storeu_si128(v + 3, c.d);
    }
    // `b` where a byte of `sel` is 0xFF, `a` where it is 0.
    static __m128i pick(__m128i a, __m128i b, __m128i sel) {
        return _mm_or_si128(_mm_and_si128(sel, b), _mm_andnot_si128(sel, a));
    }
    static Chunk blend(const Chunk& a, const Chunk& b, const Chunk& sel) {
        return {pick(a.a, b.a, sel.a), pick(a.b, b.b, sel.b), pick(a.c, b.c, sel.c),
                pick(a.d, b.d, sel.d)};
    }
    // Each byte of a chunk of nothing but special bytes becomes the escape and the byte ^ 0x20
    // (the same in every instruction set). The chunk is read whole first, so `out` may overlap
    // it from its start on.
    static void escape_all(uint8_t* out, const uint8_t* in) {
        const Chunk c = load(in);
        pair_up(out, c.a);
        pair_up(out + 32, c.b);
        pair_up(out + 64, c.c);
        pair_up(out + 96, c.d);
    }
    static void pair_up(uint8_t* out, __m128i v) {
        const __m128i esc = _mm_set1_epi8(static_cast<char>(DIAG_ESC));
        v = _mm_xor_si128(v, _mm_set1_epi8(0x20));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(esc, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(esc, v));
    }
};
#else
struct Words {
    // A byte's top bit ends up set exactly where the byte is a flag or an escape, and the
    // multiply gathers the eight top bits into the top byte.
    static uint64_t mask(const uint8_t* p) {
        constexpr uint64_t kOnes = 0x0101010101010101ULL;
        uint64_t m = 0;
        for (size_t k = 0; k < kChunk; k += sizeof(uint64_t)) {
            uint64_t w;
            std::memcpy(&w, p + k, sizeof w);
            if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
            const uint64_t hits =
                zero_bytes(w ^ (kOnes * DIAG_FLAG)) | zero_bytes(w ^ (kOnes * DIAG_ESC));
            m |= (((hits >> 7) * 0x0102040810204080ULL) >> 56) << k;
        }
        return m;
    }
    static uint64_t zero_bytes(uint64_t x) {
        constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
        return ~(((x & kLow7) + kLow7) | x | kLow7);
    }
    struct Chunk {
        uint64_t w[kChunk / sizeof(uint64_t)];
    };
    static Chunk load(const uint8_t* p) {
        Chunk c;
        std::memcpy(&c, p, sizeof c);
        return c;
    }
    static void store(uint8_t* p, const Chunk& c) { std::memcpy(p, &c, sizeof c); }
    static Chunk blend(const Chunk& a, const Chunk& b, const Chunk& sel) {
        Chunk c;
        for (size_t k = 0; k < kChunk / sizeof(uint64_t); ++k)
            c.w[k] = (a.w[k] & ~sel.w[k]) | (b.w[k] & sel.w[k]);
        return c;
    }
    static size_t count(const uint8_t* p, size_t chunks) {
        size_t total = 0;
        for (size_t k = 0; k < chunks; ++k, p += kChunk)
            total += static_cast<size_t>(std::popcount(mask(p)));
        return total;
    }
    static void escape_all(uint8_t* out, const uint8_t* in) {
        uint8_t v[kChunk];
        std::memcpy(v, in, sizeof v);
        for (size_t k = 0; k < kChunk; ++k) {
            out[2 * k] = DIAG_ESC;
            out[2 * k + 1] = v[k] ^ 0x20;
        }
    }
};
#endif

#if defined(__x86_64__) || defined(__i386__)
#define ENG_FRAME_AVX2 1
struct Avx2 {
    // 0xFF where a byte is a flag or an escape.
    [[gnu::target("avx2")]] static __m256i specials(const uint8_t* p) {
        __m256i v;
        std::memcpy(&v, p, sizeof v);
        const __m256i moved = _mm256_add_epi8(v, _mm256_set1_epi8(kMoveSpecials));
        return _mm256_cmpgt_epi8(_mm256_set1_epi8(kAboveSpecials), moved);
    }
    [[gnu::target("avx2")]] static uint32_t half(const uint8_t* p) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(specials(p)));
    }
    // The special bytes in `chunks` chunks from `p` on, counted in byte lanes: the two
    // counters of a lane together gain at most two a chunk, so a run of 127 cannot overflow.
    [[gnu::target("avx2")]] static size_t count(const uint8_t* p, size_t chunks) {
        size_t total = 0;
        while (chunks != 0) {
            const size_t run = chunks < 127 ? chunks : 127;
            __m256i low = _mm256_setzero_si256(), high = low;
            for (size_t k = 0; k < run; ++k, p += kChunk) {
                low = _mm256_sub_epi8(low, specials(p));
                high = _mm256_sub_epi8(high, specials(p + 32));
            }
            const __m256i sums =
                _mm256_sad_epu8(_mm256_add_epi8(low, high), _mm256_setzero_si256());
            const __m128i two =
                _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
            total += static_cast<size_t>(_mm_cvtsi128_si32(two)) +
                     static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(two, 8)));
            chunks -= run;
        }
        return total;
    }
    [[gnu::target("avx2")]] static uint64_t mask(const uint8_t* p) {
        return uint64_t{half(p)} | uint64_t{half(p + 32)} << 32;
    }
    struct Chunk {
        __m256i low, high;
    };
    [[gnu::target("avx2")]] static Chunk load(const uint8_t* p) {
        const auto* v = reinterpret_cast<const __m256i*>(p);
        return {_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1)};
    }
    [[gnu::target("avx2")]] static void store(uint8_t* p, const Chunk& c) {
        auto* v = reinterpret_cast<__m256i*>(p);
        _mm256_storeu_si256(v, c.low);
        _mm256_storeu_si256(v + 1, c.high);
    }
    [[gnu::target("avx2")]] static Chunk blend(const Chunk& a, const Chunk& b, const Chunk& sel) {
        return {_mm256_blendv_epi8(a.low, b.low, sel.low),
                _mm256_blendv_epi8(a.high, b.high, sel.high)};
    }
    [[gnu::target("avx2")]] static void escape_all(uint8_t* out, const uint8_t* in) {
        const Chunk c = load(in);
        pair_up(out, c.low);
        pair_up(out + 64, c.high);
    }
    [[gnu::target("avx2")]] static void pair_up(uint8_t* out, __m256i v) {
        const __m256i esc = _mm256_set1_epi8(static_cast<char>(DIAG_ESC));
        v = _mm256_xor_si256(v, _mm256_set1_epi8(0x20));
        // The unpacks work within each 16-byte half; the permutes put the halves in order.
        const __m256i lo = _mm256_unpacklo_epi8(esc, v), hi = _mm256_unpackhi_epi8(esc, v);
        auto* o = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
};
#endif

// Many special bytes: the chunk's bytes from `from` on, one by one without a branch on each.
[[gnu::always_inline]] inline size_t escape_dense(uint8_t* out, const uint8_t* in, uint64_t mask,
                                                  size_t from) {
    size_t o = 0;
    for (size_t k = from; k < kChunk; ++k) {
        const uint8_t b = in[k];
        const size_t special = (mask >> k) & 1;
        out[o] = special != 0 ? DIAG_ESC : b;
        out[o + special] = b ^ static_cast<uint8_t>(special << 5);
        o += 1 + special;
    }
    return o;
}

// After this many runs the rest of a chunk is escaped byte by byte.
constexpr int kDense = 12;

// The input that the chunk loop needs ahead of a chunk's start (see escape_chunks).
constexpr size_t kChunkReach = 2 * kChunk + 2;

// Escapes whole chunks of `in` while kChunkReach bytes remain from `*done` on, into `out`
// (room for 2 * n bytes); moves `*done` past them and returns the output length.
// Runs between special bytes move a whole chunk at a time: a run is stored as 64 bytes from
// where it starts, the write position moves past the run only, and what follows is written
// again in its place. A chunk with one special byte or none takes no branch on where it is:
// with none the escape pair and second copy land past the chunk's output, where the next
// chunk or the caller's tail (at least 66 bytes) writes over them. All of it reads at most
// 129 bytes past a chunk's start and writes at most 130 past its output, within both
// buffers while 130 bytes of input remain.
template <class Simd>
[[gnu::always_inline]] inline size_t escape_chunks(uint8_t* out, const uint8_t* in, size_t n,
                                                   size_t* done) {
    size_t i = 0, o = 0;
    for (; n - i >= kChunkReach; i += kChunk) {
        const uint64_t mask = Simd::mask(in + i);
        if ((mask & (mask - 1)) == 0) {
            // Everything is read before the first store: the output may sit at the input's
            // offset in another page, and loads behind those stores would wait on them.
            const auto at = static_cast<size_t>(std::countr_zero(mask));
            const auto head = Simd::load(in + i), rest = Simd::load(in + i + at + 1);
            const uint8_t special = in[i + at];
            Simd::store(out + o, head);
            out[o + at] = DIAG_ESC;
            out[o + at + 1] = special ^ 0x20;
            Simd::store(out + o + at + 2, rest);
            o += kChunk + (mask != 0 ? 1 : 0);
            continue;
        }
        if (mask == ~uint64_t{0}) {
            Simd::escape_all(out + o, in + i);
            o += 2 * kChunk;
            continue;
        }
        size_t from = 0;
        int runs = 0;
        for (uint64_t m = mask; m != 0 && runs < kDense; m &= m - 1, ++runs) {
            const auto at = static_cast<size_t>(std::countr_zero(m));
            Simd::store(out + o, Simd::load(in + i + from));
            o += at - from;
            out[o] = DIAG_ESC;
            out[o + 1] = in[i + at] ^ 0x20;
            o += 2;
            from = at + 1;
        }
        if (runs == kDense) {
            o += escape_dense(out + o, in + i, mask, from);
            continue;
        }
        Simd::store(out + o, Simd::load(in + i + from));
        o += kChunk - from;
    }
    *done = i;
    return o;
}

#if defined(__SSE2__)
using Portable = Sse2;
#else
using Portable = Words;
#endif

// Each wrapper compiles the whole loop, inlined, for its instruction set.
[[gnu::flatten]] size_t escape_chunks_portable(uint8_t* out, const uint8_t* in, size_t n,
                                               size_t* done) {
    return escape_chunks<Portable>(out, in, n, done);
}

#if defined(ENG_FRAME_AVX2)
[[gnu::target("avx2"), gnu::flatten]] size_t escape_chunks_avx2(uint8_t* out, const uint8_t* in,
                                                                size_t n, size_t* done) {
    return escape_chunks<Avx2>(out, in, n, done);
}
#endif

// Writes the escaped form of `n` bytes to `out` (room for 2 * n bytes); returns its length.
size_t escape_into(uint8_t* out, const uint8_t* in, size_t n) {
    size_t i = 0, o = 0;
    if (n >= kChunkReach) {
#if defined(ENG_FRAME_AVX2)
        static const bool avx2 = __builtin_cpu_supports("avx2");
        o = avx2 ? escape_chunks_avx2(out, in, n, &i) : escape_chunks_portable(out, in, n, &i);
#else
        o = escape_chunks_portable(out, in, n, &i);
#endif
    }
    // The tail one byte at a time.
    for (; i < n; ++i) {
        const uint8_t b = in[i];
        if (b == DIAG_FLAG || b == DIAG_ESC) {
            out[o++] = DIAG_ESC;
            out[o++] = b ^ 0x20;
        } else {
            out[o++] = b;
        }
    }
    return o;
}

// Where the first flag or escape is (n when there is none), found by memchr at memory speed.
size_t first_special(const uint8_t* p, size_t n) {
    const auto* flag = static_cast<const uint8_t*>(std::memchr(p, DIAG_FLAG, n));
    const size_t before = flag != nullptr ? static_cast<size_t>(flag - p) : n;
    const auto* esc = static_cast<const uint8_t*>(std::memchr(p, DIAG_ESC, before));
    return esc != nullptr ? static_cast<size_t>(esc - p) : before;
}

// Escaping in place runs backwards: once the escaped length is known, each chunk from the last
// to the first is written at its final place, which never lies before the chunk itself, so
// nothing still to be read is overwritten.

// Chunks with more special bytes than this are escaped byte by byte.
constexpr size_t kBlendMax = 16;

// kRamp.v + kRampAt - q holds a chunk whose byte j is 0xFF where j >= q, else 0, for any q
// from -kBlendMax to kChunk + kBlendMax.
constexpr size_t kRampAt = kChunk + kBlendMax;
struct Ramp {
    uint8_t v[2 * kChunk + 2 * kBlendMax];
    constexpr Ramp() : v{} {
        for (size_t i = kRampAt; i < sizeof v; ++i) v[i] = 0xFF;
    }
};
alignas(kChunk) constexpr Ramp kRamp;

// Writes the escaped form of the chunk at `src`, whose special bytes are the `k` bits of
// `mask`, to exactly out[0, kChunk + k). All of the chunk is read before the first store, so
// `out` may overlap it from its start on. Reads src[-kBlendMax, kChunk + kBlendMax).
//
// A byte outside the escape pairs at output place j is src[j - s], s the pairs before it: the
// first and the last kChunk output bytes are each the chunk blended with itself shifted one
// place further from each special byte on, and the pairs go in last.
template <class Simd>
[[gnu::always_inline]] inline void escape_chunk_at(uint8_t* out, const uint8_t* src, uint64_t mask,
                                                   size_t k) {
    const auto ramp = [](size_t from) { return Simd::load(kRamp.v + kRampAt - from); };
    if (k <= 1) {
        // Most chunks: no branch on whether there is a special byte. The chunk as it stands
        // ends the output, and the first kChunk bytes go over it.
        const auto at = static_cast<size_t>(std::countr_zero(mask));  // kChunk when none
        const auto whole = Simd::load(src);
        const auto low = Simd::blend(whole, Simd::load(src - 1), ramp(at));
        const uint8_t second = src[at] ^ 0x20;
        Simd::store(out + k, whole);
        Simd::store(out, low);
        uint8_t unused[2];
        uint8_t* pair = k != 0 ? out + at : unused;
        pair[0] = DIAG_ESC;
        pair[1] = second;
        return;
    }
    if (k == kChunk) {
        Simd::escape_all(out, src);
        return;
    }
    if (k > kBlendMax) {
        uint8_t copy[kChunk];
        Simd::store(copy, Simd::load(src));
        escape_dense(out, copy, mask, 0);
        return;
    }
    auto low = Simd::load(src), high = Simd::load(src + k);
    uint8_t pair_at[kBlendMax], second[kBlendMax];
    size_t s = 0;
    // Kept rolled: unrolled, these loops crowd out the registers the common chunks need.
#pragma GCC unroll 1
    for (uint64_t m = mask; m != 0; m &= m - 1) {
        const auto at = static_cast<size_t>(std::countr_zero(m));
        const size_t q = at + s;  // where the pair starts in the output
        pair_at[s] = static_cast<uint8_t>(q);
        second[s] = src[at] ^ 0x20;
        ++s;
        low = Simd::blend(low, Simd::load(src - s), ramp(q));
        high = Simd::blend(high, Simd::load(src + k - s), ramp(q - k));
    }
    Simd::store(out, low);
    Simd::store(out + k, high);
#pragma GCC unroll 1
    for (size_t t = 0; t < s; ++t) {
        out[pair_at[t]] = DIAG_ESC;
        out[pair_at[t] + 1] = second[t];
    }
}

// A chunk copied out of the buffer, with the room around it that escape_chunk_at reads.
struct LoneChunk {
    uint8_t v[kBlendMax + kChunk + kBlendMax] = {};
    explicit LoneChunk(const uint8_t* p) { std::memcpy(v + kBlendMax, p, kChunk); }
    const uint8_t* bytes() const { return v + kBlendMax; }
};

// Escapes buffer[from, n) in place, buffer[from] being special and n - from at least kChunk;
// returns the new length. Chunks are counted back from the end; the bytes before the first
// of them are escaped last, as the chunk at `from` copied out beforehand, whose escaped form
// runs on into the first chunk's and agrees with it there.
template <class Simd>
[[gnu::always_inline]] inline size_t escape_in_place(uint8_t* buffer, size_t n, size_t from) {
    const size_t head = (n - from) % kChunk, start = from + head;
    const LoneChunk lead(buffer + from);
    const uint64_t lead_mask = Simd::mask(lead.bytes());
    const size_t specials =
        static_cast<size_t>(std::popcount(lead_mask & ((uint64_t{1} << head) - 1))) +
        Simd::count(buffer + start, (n - start) / kChunk);
    const size_t escaped = n + specials;
    size_t end = escaped;
    const auto chunk = [&](const uint8_t* src) {
        const uint64_t mask = Simd::mask(src);
        const auto k = static_cast<size_t>(std::popcount(mask));
        end -= kChunk + k;
        escape_chunk_at<Simd>(buffer + end, src, mask, k);
    };
    size_t i = n;
    for (; i - start >= kChunk && i - kChunk >= kBlendMax; i -= kChunk) chunk(buffer + i - kChunk);
    // The first chunk may lie too near the buffer's start to read before it.
    if (i > start) chunk(LoneChunk(buffer + start).bytes());
    if (head != 0)
        escape_chunk_at<Simd>(buffer + from, lead.bytes(), lead_mask,
                              static_cast<size_t>(std::popcount(lead_mask)));
    return escaped;
}

[[gnu::flatten]] size_t escape_in_place_portable(uint8_t* buffer, size_t n, size_t from) {
    return escape_in_place<Portable>(buffer, n, from);
}

#if defined(ENG_FRAME_AVX2)
[[gnu::target("avx2,popcnt,bmi"), gnu::flatten]] size_t escape_in_place_avx2(uint8_t* buffer,
                                                                             size_t n,
                                                                             size_t from) {
    return escape_in_place<Avx2>(buffer, n, from);
}
#endif

// Fewer than a chunk's bytes from the first special one on: byte by byte from the end.
size_t escape_short_in_place(uint8_t* buffer, size_t n, size_t from) {
    size_t specials = 0;
    for (size_t i = from; i < n; ++i) specials += buffer[i] == DIAG_FLAG || buffer[i] == DIAG_ESC;
    const size_t escaped = n + specials;
    for (size_t i = n, o = escaped; i > from;) {
        const uint8_t b = buffer[--i];
        if (b == DIAG_FLAG || b == DIAG_ESC) {
            buffer[--o] = b ^ 0x20;
            buffer[--o] = DIAG_ESC;
        } else {
            buffer[--o] = b;
        }
    }
    return escaped;
}

}  // namespace

int eng_diag_encode7d7e(uint8_t* buffer, int length) {
    if (length <= 0) return 0;
    const size_t n = static_cast<size_t>(length);
    // The bytes before the first special one stay as they are (all of them, commonly).
    const size_t from = first_special(buffer, n);
    if (from == n) return length;
    if (n - from < kChunk) return static_cast<int>(escape_short_in_place(buffer, n, from));
#if defined(ENG_FRAME_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                             __builtin_cpu_supports("bmi");
    if (avx2) return static_cast<int>(escape_in_place_avx2(buffer, n, from));
#endif
    return static_cast<int>(escape_in_place_portable(buffer, n, from));
}

namespace {

constexpr size_t kPairs = 16;

// When each of the kPairs byte pairs at `in` starts with the escape, writes the pairs' second
// bytes ^ 0x20 to `out` (which may be `in` or lie before it) and returns true.
bool unescape_pairs(uint8_t* out, const uint8_t* in) {
#if defined(__SSE2__)
    __m128i a, b;
    std::memcpy(&a, in, sizeof a);
    std::memcpy(&b, in + sizeof a, sizeof b);
    const __m128i low = _mm_set1_epi16(0x00FF), esc = _mm_set1_epi16(DIAG_ESC);
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(a, low), esc),
                                       _mm_cmpeq_epi16(_mm_and_si128(b, low), esc));
    if (_mm_movemask_epi8(both) != 0xFFFF) return false;
    const __m128i second = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    const __m128i plain = _mm_xor_si128(second, _mm_set1_epi8(0x20));
    std::memcpy(out, &plain, sizeof plain);
    return true;
#else
    uint8_t plain[kPairs];
    for (size_t k = 0; k < kPairs; ++k) {
        if (in[2 * k] != DIAG_ESC) return false;
        plain[k] = in[2 * k + 1] ^ 0x20;
    }
    std::memcpy(out, plain, sizeof plain);
    return true;
#endif
}

}  // namespace

int eng_diag_decode7d7e(uint8_t* buffer, int length) {
    if (length <= 0) return 0;
    const size_t n = static_cast<size_t>(length);
    const auto* hit = static_cast<const uint8_t*>(std::memchr(buffer, DIAG_ESC, n));
    if (hit == nullptr) return 0;
    size_t in = static_cast<size_t>(hit - buffer);
    size_t out = in;
    while (in < n) {
        if (buffer[in] == DIAG_ESC) {
            // A long run of escaped bytes (a message of flags) goes sixteen pairs at a time;
            // the run is tried only when the next pair is an escape too.
            if (in + 2 < n && buffer[in + 2] == DIAG_ESC)
                while (in + 2 * kPairs <= n && unescape_pairs(buffer + out, buffer + in)) {
                    in += 2 * kPairs;
                    out += kPairs;
                }
            while (in + 1 < n && buffer[in] == DIAG_ESC) {
                buffer[out++] = buffer[in + 1] ^ 0x20;
                in += 2;
            }
            // A lone escape at the very end has nothing to undo and stays as it is.
            if (in + 1 == n && buffer[in] == DIAG_ESC) buffer[out++] = buffer[in++];
            continue;
        }
        // The run up to the next escape moves in one piece.
        const auto* next = static_cast<const uint8_t*>(std::memchr(buffer + in, DIAG_ESC, n - in));
        const size_t run = (next != nullptr ? static_cast<size_t>(next - buffer) : n) - in;
        std::memmove(buffer + out, buffer + in, run);
        in += run;
        out += run;
    }
    return static_cast<int>(n - out);
}

int eng_diag_build_frame(uint8_t* out, const uint8_t* message, int length) {
    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    out[0] = DIAG_FLAG;
    size_t o = 1;
    if (n > 0 && first_special(message, n) == n) {
        std::memcpy(out + 1, message, n);
        o += n;
    } else {
        o += escape_into(out + 1, message, n);
    }
    out[o++] = DIAG_FLAG;
    return static_cast<int>(o);
}

namespace {

struct Crc16Table {
    uint16_t v[256];
    constexpr Crc16Table() : v{} {
        for (int i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : (c >> 1);
            v[i] = c;
        }
    }
};
constexpr Crc16Table kCrcTable;

}  // namespace

uint16_t crc16(uint16_t start, const uint8_t* data, size_t length) {
    uint16_t crc = start;
    for (size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable.v[(crc ^ data[i]) & 0xFF]);
    return crc;
}

int get_user_diag_buf(diag_gather* g, const uint8_t* bytes, int n, int* consumed) {
    for (int i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (g->len == 0) {
            if (b == DIAG_FLAG) g->buf[g->len++] = b;
            continue;
        }
        if (b == DIAG_FLAG) {
            // The closing flag always finds room: data stops one byte short of the limit.
            g->buf[g->len++] = b;
            *consumed = i + 1;
            return 1;
        }
        if (g->len < DIAG_GATHER_MAX - 1) g->buf[g->len++] = b;
    }
    *consumed = n;
    return 0;
}
