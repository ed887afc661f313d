// The kernels of the fast entropy coder, compiled once for every CPU the coder has a
// build for: each file that includes this header (once) gets its own copy, under the
// instruction set that file selects. With TK_ROW_CODER_AVX2 defined, the nonzero bitmap
// of a block is found 32 coefficients at a time. Private to codec/.
//
// The kernels produce exactly the bytes of encode_quantized_block and put_bits, which
// stay the readable definition. The differences are in how the work is done:
//  - writing, every field's whole bytes go out at once, without a branch, into a staging
//    area, which is copied into the stream with the stuffing 0x00 after each 0xFF, 16
//    bytes at a time; precoding, the bits collect in a 64-bit
//    buffer held in local variables and each full buffer is stored as one word;
//  - a Huffman code and its extra bits form one field and one put, from one load of a
//    table whose codes are already shifted to make room for the extra bits;
//  - with AVX2, the categories and extra bits of a block's 64 coefficients are worked
//    out 16 at a time before the block is walked;
//  - the nonzero AC coefficients of a block are found from a 64-bit bitmap, walked with
//    count-trailing-zeros, instead of testing all 63;
//  - the output buffer is looked at once per copy of the staging area, not once per
//    byte: the bytes may run past the full buffer into its slack, and the full buffer is
//    then written out, exactly the write put_byte makes when the first byte beyond it
//    arrives.
// The category of a value is the bit length of its magnitude's low 11 bits, which is
// what the category search of magnitude_category finds.
#include <algorithm>
#include <cstdint>

#if defined(__SSE2__) || defined(TK_ROW_CODER_AVX2)
#include <immintrin.h>
#endif

#include "output/output_stream.h"
#include "codec/row_coder_plan.h"

namespace {

constexpr uint8_t kZrl = 0xF0;
constexpr uint8_t kEob = 0x00;

// The most bytes one block can produce, every byte stuffed: 64 fields of at most
// kMaxFieldBits, or, in the block where the run stops, of kMaxFieldBitsWithoutCode.
constexpr int kMaxBlockBytes = 2 * (64 * kMaxFieldBits + 7) / 8;
constexpr int kMaxStoppingBlockBytes = 2 * (64 * kMaxFieldBitsWithoutCode + 7) / 8;
// Bits still pending from before the MCU, stuffed, plus the 8-byte store.
constexpr int kMcuMargin = 32;
static_assert((kMaxMcuBlocks - 1) * kMaxBlockBytes + kMaxStoppingBlockBytes + kMcuMargin <= kOutputBufferSlack,
              "an MCU must fit the slack beyond the full output buffer");

// Writes the full buffer when the sink has run past it, and carries on at the start.
inline void write_if_full(OutputStream& stream, uint8_t*& out) {
    if (out <= stream.buffer + kOutputBufferSize) return;
    stream.count = static_cast<uint16_t>(out - stream.buffer);
    stream.flush_full();
    out = stream.buffer + stream.count;
}

// Bit k set where zigzag position k holds a nonzero coefficient.
inline uint64_t block_nonzero_bitmap(const int16_t* zigzag) {
#if defined(TK_ROW_CODER_AVX2)
    const __m256i zero = _mm256_setzero_si256();
    uint64_t zeros = 0;
    for (int i = 0; i < 2; ++i) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(zigzag + 32 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(zigzag + 32 * i + 16));
        // packs works per 128-bit lane: the 64-bit quarters come out as a0-7, b0-7,
        // a8-15, b8-15 and are put back in order.
        const __m256i packed = _mm256_packs_epi16(_mm256_cmpeq_epi16(a, zero), _mm256_cmpeq_epi16(b, zero));
        const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xD8);
        zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(ordered))) << (32 * i);
    }
    return ~zeros;
#elif defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    uint64_t zeros = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zigzag + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zigzag + 16 * i + 8));
        const __m128i packed = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(packed))) << (16 * i);
    }
    return ~zeros;
#else
    uint64_t bits = 0;
    for (int k = 0; k < 64; ++k) bits |= static_cast<uint64_t>(zigzag[k] != 0) << k;
    return bits;
#endif
}

// Only builtins and this header's own functions below: an inline function shared with
// other files could be emitted here under this file's instruction set and then be
// picked by the linker for all of them.
//
// The category: bit_width(m) = 31 - clz(2 m + 1), with no test for zero.
inline int category_of(int value) {
    const uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value) & 0x7FF;
    return 31 - __builtin_clz(2 * magnitude + 1);
}
// The extra bits of a coded value, as magnitude_category leaves them.
inline uint32_t extra_bits_of(int value, int category) {
    return static_cast<uint32_t>(value + (value >> 31)) & ((1u << category) - 1);
}

// The bit writer of the row coder: after every field, the whole bytes go out at once
// (an 8-byte store, of which the whole bytes count), unstuffed, into a staging area;
// the bits of an unfinished byte stay in the low `bits` bits of `pending`. No branch:
// a field of at most 43 bits joins at most 7 pending ones, which fits 64 bits.
struct ByteSink {
    uint64_t pending;
    int bits;  // 0..7
    uint8_t* out;

    void put(uint32_t field, int size) { put_wide(field, size); }
    // A field of up to 57 bits.
    void put_wide(uint64_t field, int size) {
        pending = (pending << size) | field;
        bits += size;
        const uint64_t big_endian = __builtin_bswap64(pending << (64 - bits));
        __builtin_memcpy(out, &big_endian, 8);
        out += bits >> 3;
        bits &= 7;
    }
    void put_symbol(uint64_t entry) { put(static_cast<uint32_t>(entry), static_cast<int>(entry >> 32)); }
    void put_symbol_with_extra(uint64_t entry, uint32_t extra) {
        put(static_cast<uint32_t>(entry) | extra, static_cast<int>(entry >> 32));
    }
};

// Copies `size` unstuffed bytes to `out`, a 0x00 after every 0xFF; returns the new end.
// 16 bytes at a time: each chunk is stored whole, and where it holds a 0xFF only the
// bytes up to it count, followed by the 0x00. `out` has room for 2 * size bytes.
inline uint8_t* copy_stuffed(uint8_t* out, const uint8_t* in, size_t size) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i all_ones = _mm_set1_epi8(static_cast<char>(0xFF));
    while (i + 16 <= size) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        const unsigned ff_bytes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, all_ones)));
        if (ff_bytes == 0) {
            out += 16;
            i += 16;
            continue;
        }
        const int through = __builtin_ctz(ff_bytes) + 1;
        out += through;
        *out++ = 0x00;
        i += static_cast<size_t>(through);
    }
#endif
    for (; i < size; ++i) {
        const uint8_t byte = in[i];
        *out++ = byte;
        if (byte == 0xFF) *out++ = 0x00;
    }
    return out;
}


// The category and the extra bits of one coefficient.
struct ValueFields {
    int category;
    uint32_t extra;
};

inline ValueFields value_fields(int value) {
    const int category = category_of(value);
    return {category, extra_bits_of(value, category)};
}

#if defined(TK_ROW_CODER_AVX2)
// The categories and extra bits of the 64 coefficients of a block, 16 at a time (for
// every block: even at few nonzero values it costs no more than one by one, and a test of
// the count would cost a mispredicted branch now and then). The
// magnitude's low 11 bits smeared down give the mask of the extra bits, (1 << category) -
// 1, and the category is its count of ones, counted a nibble at a time.
struct BlockFields {
    alignas(32) uint16_t category[64];
    alignas(32) uint16_t extra[64];
};

inline void block_fields(const int16_t* zigzag, BlockFields& fields) {
    const __m256i low_11_bits = _mm256_set1_epi16(0x7FF);
    const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
    const __m256i ones_in_nibble = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                                    0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i byte_ones = _mm256_set1_epi8(1);
    for (int i = 0; i < 64; i += 16) {
        const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(zigzag + i));
        const __m256i magnitude = _mm256_and_si256(_mm256_abs_epi16(value), low_11_bits);
        __m256i mask = _mm256_or_si256(magnitude, _mm256_srli_epi16(magnitude, 1));
        mask = _mm256_or_si256(mask, _mm256_srli_epi16(mask, 2));
        mask = _mm256_or_si256(mask, _mm256_srli_epi16(mask, 4));
        mask = _mm256_or_si256(mask, _mm256_srli_epi16(mask, 8));
        const __m256i extra = _mm256_and_si256(_mm256_add_epi16(value, _mm256_srai_epi16(value, 15)), mask);
        const __m256i low = _mm256_shuffle_epi8(ones_in_nibble, _mm256_and_si256(mask, low_nibbles));
        const __m256i high = _mm256_shuffle_epi8(ones_in_nibble, _mm256_and_si256(_mm256_srli_epi16(mask, 4), low_nibbles));
        const __m256i category = _mm256_maddubs_epi16(_mm256_add_epi8(low, high), byte_ones);
        _mm256_store_si256(reinterpret_cast<__m256i*>(fields.category + i), category);
        _mm256_store_si256(reinterpret_cast<__m256i*>(fields.extra + i), extra);
    }
}
#endif

// The AC values of a block, positions 1..63 as bits 0..62 of `nonzero`: each nonzero
// one with the run of zeros in front of it (the zero bits below its bit), then the
// end-of-block unless the last value was nonzero. `fields_at(k)` gives the category and
// extra bits of position k. Returns the or of the entries put.
//
// The walk clears the lowest set bit each time (one instruction on the loop's chain of
// dependencies) and finds the value's position from what is left with
// count-trailing-zeros off that chain, rather than shifting the bitmap past each value.
template <class Sink, class FieldsAt>
[[gnu::always_inline]] inline uint64_t code_ac(Sink& sink, const uint64_t* ac, uint64_t nonzero, FieldsAt fields_at) {
    uint64_t entries = 0;
    int next = 0;  // the bit after the last value's
    while (nonzero != 0) {
        const int bit = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int run = bit - next;
        next = bit + 1;
        if (run >= 16) [[unlikely]] {
            do {
                entries |= ac[kZrl];
                sink.put_symbol(ac[kZrl]);
                run -= 16;
            } while (run >= 16);
        }
        const ValueFields f = fields_at(bit + 1);
        const uint64_t entry = ac[run * 16 + f.category];
        entries |= entry;
        sink.put_symbol_with_extra(entry, f.extra);
    }
    if (next != 63) {
        entries |= ac[kEob];
        sink.put_symbol(ac[kEob]);
    }
    return entries;
}

// Inlined into the row loops, so that the sink stays in registers across blocks.
template <class Sink>
[[gnu::always_inline]] inline void code_block(Sink& sink, const int16_t* zigzag, const BlockPlan& plan) {
    const int16_t dc = zigzag[0];
    const int difference = static_cast<int16_t>(dc - *plan.last_dc);
    *plan.last_dc = dc;
    const ValueFields dc_fields = value_fields(difference);
    uint64_t entries = plan.dc->field[dc_fields.category];
    sink.put_symbol_with_extra(entries, dc_fields.extra);

    const uint64_t* ac = plan.ac->field;
    const uint64_t nonzero = block_nonzero_bitmap(zigzag) >> 1;
#if defined(TK_ROW_CODER_AVX2)
    BlockFields fields;
    block_fields(zigzag, fields);
    entries |= code_ac(sink, ac, nonzero, [&](int k) { return ValueFields{fields.category[k], fields.extra[k]}; });
#else
    entries |= code_ac(sink, ac, nonzero, [&](int k) { return value_fields(zigzag[k]); });
#endif
    if (entries & kNoCode) [[unlikely]] stop_at_symbol_without_code();  // see CodeLookup
}

// Keeps nothing: counting alone.
struct NoRecord {
    void symbol(uint8_t) {}
    void extra(uint32_t, int) {}
    void ac_extra(uint32_t, int) {}
};

// Keeps every symbol counted (one byte each) and the extra bits of its value (packed,
// most significant first), to be coded again without the coefficients.
struct SymbolRecorder {
    uint8_t* symbols;
    ByteSink extras;
    void symbol(uint8_t s) { *symbols++ = s; }
    void extra(uint32_t bits, int size) {
        if (size > 0) extras.put(bits, size);
    }
    // An AC value's: never of category 0.
    void ac_extra(uint32_t bits, int size) { extras.put(bits, size); }
};

template <class Record>
[[gnu::always_inline]] inline void count_block(const int16_t* zigzag, const BlockPlan& plan, Record& record) {
    const int16_t dc = zigzag[0];
    const int difference = static_cast<int16_t>(dc - *plan.last_dc);
    *plan.last_dc = dc;
    const ValueFields dc_fields = value_fields(difference);
    ++plan.dc_count[dc_fields.category];
    record.symbol(static_cast<uint8_t>(dc_fields.category));
    record.extra(dc_fields.extra, dc_fields.category);

    int32_t* ac = plan.ac_count;
    uint64_t nonzero = block_nonzero_bitmap(zigzag) >> 1;
    int next = 0;  // as in code_ac
    for (uint64_t rest = nonzero; rest != 0;) {
        const int bit = __builtin_ctzll(rest);
        rest &= rest - 1;
        int run = bit - next;
        next = bit + 1;
        if (run >= 16) [[unlikely]] {
            const int zrls = run >> 4;
            ac[kZrl] += zrls;
            for (int i = 0; i < zrls; ++i) record.symbol(kZrl);
            run &= 15;
        }
        const ValueFields f = value_fields(zigzag[bit + 1]);
        const int symbol = run * 16 + f.category;
        ++ac[symbol];
        record.symbol(static_cast<uint8_t>(symbol));
        record.ac_extra(f.extra, f.category);
    }
    if (next != 63) {
        ++ac[kEob];
        record.symbol(kEob);
    }
}

// The staging area of the row coder: unstuffed bytes are copied into the stream (with
// the stuffing) whenever this much has collected, and at the end of the row. Its room
// holds that much plus the most one MCU can give, plus the 8-byte store.
constexpr size_t kStagingFlushBytes = 1024;
constexpr size_t kStagingRoom =
    kStagingFlushBytes + ((kMaxMcuBlocks - 1) * kMaxBlockBytes + kMaxStoppingBlockBytes) / 2 + 16;
static_assert(2 * kStagingRoom <= kOutputBufferSlack, "the staging area fits the slack, every byte stuffed");

// Copies the staged bytes into the stream, stuffed, writing out the full buffer first.
inline void drain_staging(OutputStream& stream, const uint8_t* staging, const uint8_t* end) {
    uint8_t* out = stream.buffer + stream.count;
    write_if_full(stream, out);
    out = copy_stuffed(out, staging, static_cast<size_t>(end - staging));
    stream.count = static_cast<uint16_t>(out - stream.buffer);
}

// Copies what is staged into the stream and leaves the unfinished byte's bits in its
// accumulator, the stream with at most a full buffer, as put_byte expects.
inline void hand_back_byte_sink(OutputStream& stream, const uint8_t* staging, const ByteSink& sink) {
    drain_staging(stream, staging, sink.out);
    uint8_t* end = stream.buffer + stream.count;
    write_if_full(stream, end);
    stream.count = static_cast<uint16_t>(end - stream.buffer);
    stream.accumulator = static_cast<uint8_t>(sink.pending);
    stream.free_bits = static_cast<uint8_t>(8 - sink.bits);
}

void code_row_writing(OutputStream& stream, const int16_t* coefficients, int columns, const BlockPlan* plans,
                      int blocks) {
    uint8_t staging[kStagingRoom];
    const int pending_bits = 8 - stream.free_bits;
    ByteSink sink{stream.accumulator, pending_bits, staging};
    for (int c = 0; c < columns; ++c) {
        for (int b = 0; b < blocks; ++b) {
            code_block(sink, coefficients, plans[b]);
            coefficients += 64;
        }
        if (static_cast<size_t>(sink.out - staging) >= kStagingFlushBytes) {
            drain_staging(stream, staging, sink.out);
            sink.out = staging;
        }
    }
    hand_back_byte_sink(stream, staging, sink);
}

// Codes `columns` MCUs into raw (unstuffed) bytes, with no room checks: the caller gives
// room for the most bytes the MCUs can produce.
void precode_row(const int16_t* coefficients, int columns, const BlockPlan* plans, int blocks, RawBitState& state) {
    ByteSink sink{state.pending, state.bits, state.out};
    for (int c = 0; c < columns; ++c) {
        for (int b = 0; b < blocks; ++b) {
            code_block(sink, coefficients, plans[b]);
            coefficients += 64;
        }
    }
    state = RawBitState{sink.pending, sink.bits, sink.out};
}

// Puts raw bits into the stream: `count` whole bytes, then the low `tail_bits` (0..7)
// bits of `tail`. On a byte boundary the bytes are copied as they are, with the
// stuffing; else they go through the byte sink seven at a time, shifted into place.
[[maybe_unused]] void append_raw_bits(OutputStream& stream, const uint8_t* bytes, size_t count, uint64_t tail,
                                      int tail_bits) {
    uint8_t staging[kStagingRoom];
    ByteSink sink{stream.accumulator, 8 - stream.free_bits, staging};
    size_t i = 0;
    while (i < count) {
        const size_t piece = std::min(count - i, kStagingFlushBytes);
        if (sink.bits == 0) {
            drain_staging(stream, bytes + i, bytes + i + piece);
            i += piece;
            sink.pending = bytes[i - 1];  // the last 8 bits in, as the accumulator keeps them
            continue;
        }
        const size_t piece_end = i + piece;
        for (; i + 7 <= piece_end; i += 7) {
            uint64_t word;
            __builtin_memcpy(&word, bytes + i, 8);  // the room has a word to spare
            sink.put_wide(__builtin_bswap64(word) >> 8, 56);
        }
        for (; i < piece_end; ++i) sink.put(bytes[i], 8);
        drain_staging(stream, staging, sink.out);
        sink.out = staging;
    }
    if (tail_bits > 0) sink.put(static_cast<uint32_t>(tail & ((1u << tail_bits) - 1)), tail_bits);
    hand_back_byte_sink(stream, staging, sink);
}

// One block counted, in a function of its own, with the record's state in registers
// for the block: inlined into the row loop, the walk over the bitmap runs out of
// registers and keeps the bitmap on the stack, which puts a store and a load on the
// walk's chain of dependencies.
template <class Record>
[[gnu::noinline]] void count_block_apart(const int16_t* zigzag, const BlockPlan& plan, Record& record) {
    Record local = record;
    count_block(zigzag, plan, local);
    record = local;
}

void count_row(const int16_t* coefficients, int columns, const BlockPlan* plans, int blocks) {
    NoRecord none;
    for (int c = 0; c < columns; ++c) {
        for (int b = 0; b < blocks; ++b) {
            count_block_apart(coefficients, plans[b], none);
            coefficients += 64;
        }
    }
}

// Counts `columns` MCUs and keeps their symbols and extra bits at the cursor, with no
// room checks: the caller gives room for the most a row can give.
[[maybe_unused]] void count_and_record_row(const int16_t* coefficients, int columns, const BlockPlan* plans,
                                           int blocks, RecordCursor& cursor) {
    SymbolRecorder record{cursor.symbols, ByteSink{cursor.pending, cursor.bits, cursor.extras}};
    for (int c = 0; c < columns; ++c) {
        for (int b = 0; b < blocks; ++b) {
            count_block_apart(coefficients, plans[b], record);
            coefficients += 64;
        }
    }
    cursor = RecordCursor{record.symbols, record.extras.pending, record.extras.bits, record.extras.out};
}

// The extra bits of the recorded values, read back from an absolute bit position.
struct ExtraReader {
    const uint8_t* base;
    uint64_t bit;
    uint32_t read(int size) {
        if (size == 0) return 0;
        uint64_t word;
        __builtin_memcpy(&word, base + (bit >> 3), 8);
        const uint64_t value = (__builtin_bswap64(word) << (bit & 7)) >> (64 - size);
        bit += static_cast<uint64_t>(size);
        return static_cast<uint32_t>(value);
    }
};

// Codes `columns` MCUs again from their recorded symbols, as code_row_writing codes
// them from their coefficients (the DC differences as they were recorded).
//
// With `fix`, the first block of each component in the first MCU was recorded against a
// DC predictor of 0 (the first row of a counting helper's part): its recorded symbol is
// passed over and its DC value coded against the true predictor instead.
// The symbol walk of replay_row into `sink`; `after_mcu` runs after every MCU.
template <class AfterMcu>
inline void replay_mcus_into(ByteSink& sink, ReplayCursor& cursor, int columns, const BlockPlan* plans, int blocks,
                             const DcFix* fix, AfterMcu after_mcu) {
    const uint8_t* symbols = cursor.symbols;
    ExtraReader extras{cursor.extras, cursor.extra_bit};
    uint64_t entries = 0;
    bool fixed[kMaxFixPredictors] = {};
    for (int c = 0; c < columns; ++c) {
        for (int b = 0; b < blocks; ++b) {
            int dc_category = *symbols++;
            uint32_t dc_extra = extras.read(dc_category);
            if (fix != nullptr && c == 0 && !fixed[fix->predictor_of_block[b]]) [[unlikely]] {
                const int p = fix->predictor_of_block[b];
                fixed[p] = true;
                const ValueFields f = value_fields(static_cast<int16_t>(fix->first_value[p] - fix->predictor[p]));
                dc_category = f.category;
                dc_extra = f.extra;
            }
            const uint64_t dc_entry = plans[b].dc->field[dc_category];
            entries |= dc_entry;
            sink.put_symbol_with_extra(dc_entry, dc_extra);
            const uint64_t* ac = plans[b].ac->field;
            int position = 1;
            while (position < 64) {
                const int symbol = *symbols++;
                const uint64_t entry = ac[symbol];
                entries |= entry;
                if (symbol == kEob) {
                    sink.put_symbol(entry);
                    break;
                }
                // (ZRL, run 15 and category 0, moves on by 16.)
                sink.put_symbol_with_extra(entry, extras.read(symbol & 15));
                position += (symbol >> 4) + 1;
            }
        }
        if (entries & kNoCode) [[unlikely]] stop_at_symbol_without_code();
        after_mcu();
    }
    cursor.symbols = symbols;
    cursor.extra_bit = extras.bit;
}

[[maybe_unused]] void replay_row(OutputStream& stream, ReplayCursor& cursor, int columns, const BlockPlan* plans,
                                 int blocks, const DcFix* fix) {
    uint8_t staging[kStagingRoom];
    ByteSink sink{stream.accumulator, 8 - stream.free_bits, staging};
    replay_mcus_into(sink, cursor, columns, plans, blocks, fix, [&] {
        if (static_cast<size_t>(sink.out - staging) >= kStagingFlushBytes) {
            drain_staging(stream, staging, sink.out);
            sink.out = staging;
        }
    });
    hand_back_byte_sink(stream, staging, sink);
}

// The same into raw bytes, as precode_row leaves them.
[[maybe_unused]] void replay_row_raw(RawBitState& state, ReplayCursor& cursor, int columns, const BlockPlan* plans,
                                     int blocks, const DcFix* fix) {
    ByteSink sink{state.pending, state.bits, state.out};
    replay_mcus_into(sink, cursor, columns, plans, blocks, fix, [] {});
    state = RawBitState{sink.pending, sink.bits, sink.out};
}

}  // namespace
