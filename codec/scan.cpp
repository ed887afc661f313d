// The scan driver: walks the MCUs row by row, has each one assembled from the pixels,
// transformed and entropy-coded, writes a restart marker before every MCU row but the
// first when restart intervals are on, and polls the keyboard once per MCU row.
#include "scan.h"

#include "block_coder.h"
#include "console.h"
#include "dct.h"
#include "image_info.h"
#include "mcu.h"
#include "output_stream.h"
#include "progress.h"
#include "run_state.h"
#include "settings.h"
#include "stream_layout.h"

int mcus_per_row() {
    const int h = mcu_width_blocks;
    return ((image_info.width + 7) / 8 + h - 1) / h;
}

int mcu_rows() {
    const int v = mcu_height_blocks;
    return ((image_info.height + 7) / 8 + v - 1) / v;
}

namespace {

using AssembleFn = void (*)(int16_t, int16_t);

AssembleFn assembly_for(int blocks) {
    switch (blocks) {
        case 1: return assemble_mcu_mono;
        case 3: return assemble_mcu_h1v1;
        case 4: return assemble_mcu_h2v1;
        default: return assemble_mcu_h2v2;
    }
}

void stop_on_escape() {
    if (poll_key() != kKeyEscape) return;
    con_text("\n");
    run_state.abort_status = 255;
    exit_program(1);
}

}  // namespace

void encode_scan() {
    output_stream.free_bits = 8;
    int restart_count = 0;
    reset_for_restart();
    const int columns = mcus_per_row();
    const int rows = mcu_rows();
    const AssembleFn assemble = assembly_for(blocks_per_mcu);
    for (int r = 0; r < rows; ++r) {
        stop_on_escape();
        if (settings.restart && r > 0) {
            reset_for_restart();
            put_word(static_cast<uint16_t>(0xFFD0 + (restart_count % 8)));
            ++restart_count;
        }
        for (int c = 0; c < columns; ++c) {
            assemble(static_cast<int16_t>(c), static_cast<int16_t>(r));
            forward_dct_mcu();
            encode_mcu();
        }
    }
    flush_bits();
    if (!small_image) con_text("\b ");
}
