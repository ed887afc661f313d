// Huffman tables: the standard specifications, the working tables built from them,
// DHT segments, and optimal tables from symbol counts.
#pragma once
#include <cstdint>

// A table as a DHT segment carries it: code counts per length and the symbols. bits[0] is always 0.
struct HuffmanSpec {
    uint8_t bits[17];
    uint8_t huffval[256];
};

extern const HuffmanSpec kStdDcLuminance;    // T.81 Table K.3
extern const HuffmanSpec kStdDcChrominance;  // T.81 Table K.4
extern const HuffmanSpec kStdAcLuminance;    // T.81 Table K.5
extern const HuffmanSpec kStdAcChrominance;  // T.81 Table K.6

struct HuffmanCodeTable {
    uint8_t symbol_index[256];  // symbol -> position in huffval; a symbol without a code -> a length of 0
    uint8_t code_size[257];     // length of position k; 0 ends the list
    uint16_t code[256];         // code of position k, right-aligned
    int32_t count[257];         // symbol counts of the counting pass; 256 is reserved
    uint8_t huffval[256];
    uint8_t bits[17];
    uint16_t class_id;          // 0x00, 0x01, 0x10, 0x11
};

// The tables of one encode: 2 (monochrome) or 4 in use, DC before AC, luminance before
// chrominance.
struct HuffmanTables {
    HuffmanCodeTable table[8]{};
    int count = 0;
};

void init_huffman_tables(HuffmanTables& tables, bool monochrome, bool two_pass);
void generate_codes(HuffmanCodeTable& table);
class OutputStream;
void write_dht(OutputStream& out, const HuffmanCodeTable& table);
// The codes of every table in use, from its bits and huffval.
void generate_all_codes(HuffmanTables& tables);
void write_huffman_tables(OutputStream& out, const HuffmanTables& tables);
int find_huffman_table(const HuffmanTables& tables, uint16_t class_id);
// Replaces bits and huffval of one table by optimal ones built from its counts.
void build_optimal_table(HuffmanCodeTable& table);
// The same for every table in use, and their codes generated afresh.
void build_optimal_tables(HuffmanTables& tables);
