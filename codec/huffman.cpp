// Huffman tables: the standard tables (code lengths and symbols), the working tables built from them,
// the DHT segments that carry them, and optimal tables built from symbol counts.
//
// A working table holds its code lengths and symbols (BITS and HUFFVAL), the canonical code
// words generated from it, a symbol-to-position lookup so that coding a symbol is two
// table reads, and the symbol counts of the counting pass of two-pass coding. Optimal
// tables are built from those counts by the classic procedure: merge the two least
// frequent trees, count code lengths, then trim lengths above 16. A reserved symbol
// with count 1 takes part in the construction so that no real symbol ever receives a
// code of all 1-bits.
#include "codec/huffman.h"

#include <cstring>

#include "output/output_stream.h"


// ITU-T T.81 Table K.3, luminance DC differences: 12 symbols.
const HuffmanSpec kStdDcLuminance = {
    {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
};

// ITU-T T.81 Table K.4, chrominance DC differences: 12 symbols.
const HuffmanSpec kStdDcChrominance = {
    {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
};

// ITU-T T.81 Table K.5, luminance AC coefficients: 162 symbols.
const HuffmanSpec kStdAcLuminance = {
    {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51,
     0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1,
     0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18,
     0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39,
     0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57,
     0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
     0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92,
     0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
     0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
     0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8,
     0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2,
     0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa},
};

// ITU-T T.81 Table K.6, chrominance AC coefficients: 162 symbols.
const HuffmanSpec kStdAcChrominance = {
    {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07,
     0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09,
     0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25,
     0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38,
     0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56,
     0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74,
     0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
     0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
     0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
     0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6,
     0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2,
     0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa},
};

namespace {

constexpr int kReservedSymbol = 256;
constexpr int kMaxCodeLength = 16;

void load_spec(HuffmanCodeTable& table, const HuffmanSpec& spec, uint16_t class_id) {
    std::memcpy(table.bits, spec.bits, sizeof table.bits);
    std::memcpy(table.huffval, spec.huffval, sizeof table.huffval);
    table.class_id = class_id;
}

int code_count(const HuffmanCodeTable& table) {
    int n = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l) n += table.bits[l];
    return n;
}

}  // namespace

void init_huffman_tables(HuffmanTables& tables, bool monochrome, bool two_pass) {
    if (monochrome) {
        tables.count = 2;
        load_spec(tables.table[0], kStdDcLuminance, 0x00);
        load_spec(tables.table[1], kStdAcLuminance, 0x10);
    } else {
        tables.count = 4;
        load_spec(tables.table[0], kStdDcLuminance, 0x00);
        load_spec(tables.table[1], kStdDcChrominance, 0x01);
        load_spec(tables.table[2], kStdAcLuminance, 0x10);
        load_spec(tables.table[3], kStdAcChrominance, 0x11);
    }
    if (two_pass) {
        for (int t = 0; t < tables.count; ++t) {
            for (int s = 0; s < 256; ++s) tables.table[t].count[s] = 0;
        }
    }
}

// Canonical codes: within one length the codes count up; moving to a longer length
// appends a 0-bit to the next code.
void generate_codes(HuffmanCodeTable& table) {
    int n = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l) {
        for (int i = 0; i < table.bits[l]; ++i) table.code_size[n++] = static_cast<uint8_t>(l);
    }
    table.code_size[n] = 0;

    unsigned code = 0;
    int size = n > 0 ? table.code_size[0] : 0;
    for (int k = 0; k < n; ++k) {
        while (table.code_size[k] > size) {
            code <<= 1;
            ++size;
        }
        table.code[k] = static_cast<uint16_t>(code++);
    }

    // A symbol without a code points at the position that ends the list, whose length
    // is 0 (with all 256 symbols coded, every entry is set below).
    std::memset(table.symbol_index, n < 256 ? n : 0, sizeof table.symbol_index);
    for (int k = 0; k < n; ++k) table.symbol_index[table.huffval[k]] = static_cast<uint8_t>(k);
}

void write_dht(OutputStream& out, const HuffmanCodeTable& table) {
    const int n = code_count(table);
    out.put_word(0xFFC4);
    out.put_word(static_cast<uint16_t>(n + 19));
    out.put_byte(static_cast<uint8_t>(table.class_id & 0xFF));
    for (int l = 1; l <= kMaxCodeLength; ++l) out.put_byte(table.bits[l]);
    for (int k = 0; k < n; ++k) out.put_byte(table.huffval[k]);
}

void generate_all_codes(HuffmanTables& tables) {
    for (int t = 0; t < tables.count; ++t) generate_codes(tables.table[t]);
}

void write_huffman_tables(OutputStream& out, const HuffmanTables& tables) {
    for (int t = 0; t < tables.count; ++t) write_dht(out, tables.table[t]);
}

int find_huffman_table(const HuffmanTables& tables, uint16_t class_id) {
    for (int t = 0; t < 8; ++t) {
        if (tables.table[t].class_id == class_id) return t;
    }
    return 0;
}

namespace {

// The two trees of least weight: v1 the least, v2 the next; among equal counts the
// higher symbol is taken. -1 when there is no such symbol.
void find_two_least(const int32_t* count, int& v1, int& v2) {
    v1 = -1;
    v2 = -1;
    for (int s = 0; s <= kReservedSymbol; ++s) {
        if (count[s] == 0) continue;
        if (v1 < 0) {
            v1 = s;
        } else if (count[s] <= count[v1]) {
            v2 = v1;
            v1 = s;
        } else if (v2 < 0 || count[s] <= count[v2]) {
            v2 = s;
        }
    }
}

}  // namespace

void build_optimal_table(HuffmanCodeTable& table) {
    // A table in which no symbol was counted has nothing to be optimal for: it keeps
    // the BITS and HUFFVAL it has (building from no counts would leave it without a
    // single code).
    bool any_counted = false;
    for (int s = 0; s < 256; ++s) any_counted = any_counted || table.count[s] != 0;
    if (!any_counted) return;

    int16_t codesize[257] = {};
    int16_t others[257];
    int16_t lengths[257] = {};
    for (int16_t& o : others) o = -1;

    int32_t* count = table.count;
    count[kReservedSymbol] = 1;

    // Merge the two least frequent trees until one is left. Each tree is a chain of
    // symbols linked through `others`; every merge makes all its codes one bit longer.
    for (;;) {
        int v1, v2;
        find_two_least(count, v1, v2);
        if (v2 < 0) break;
        count[v1] += count[v2];
        count[v2] = 0;
        ++codesize[v1];
        while (others[v1] >= 0) {
            v1 = others[v1];
            ++codesize[v1];
        }
        others[v1] = static_cast<int16_t>(v2);
        ++codesize[v2];
        while (others[v2] >= 0) {
            v2 = others[v2];
            ++codesize[v2];
        }
    }

    for (int s = 0; s <= kReservedSymbol; ++s) {
        if (codesize[s] > 0) ++lengths[codesize[s]];
    }

    // Trim codes longer than 16 bits: two codes of length i are replaced by one of
    // length i - 1, and a shorter code of length j becomes two of length j + 1.
    for (int i = 256; i > kMaxCodeLength; --i) {
        while (lengths[i] > 0) {
            int j = i - 2;
            while (lengths[j] == 0) --j;
            lengths[i] -= 2;
            lengths[i - 1] += 1;
            lengths[j + 1] += 2;
            lengths[j] -= 1;
        }
    }

    // Drop the reserved symbol's code, the longest one (all 1-bits).
    int i = kMaxCodeLength;
    while (lengths[i] == 0) --i;
    lengths[i] -= 1;

    int k = 0;
    for (int size = 1; size <= 256; ++size) {
        for (int s = 0; s < 256; ++s) {
            if (codesize[s] == size) table.huffval[k++] = static_cast<uint8_t>(s);
        }
    }
    table.bits[0] = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l) table.bits[l] = static_cast<uint8_t>(lengths[l]);
}

void build_optimal_tables(HuffmanTables& tables) {
    for (int t = 0; t < tables.count; ++t) build_optimal_table(tables.table[t]);
    generate_all_codes(tables);
}
