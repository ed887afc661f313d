// The scan driver: walks the MCUs row by row, has each one assembled from the pixels,
// transformed and entropy-coded, writes a restart marker before every MCU row but the
// first when restart intervals are on, and polls the keyboard once per MCU row.
#include "scan.h"

#include <vector>

#include "block_coder.h"
#include "console.h"
#include "dct.h"
#include "image_info.h"
#include "mcu.h"
#include "mcu_row.h"
#include "output_stream.h"
#include "progress.h"
#include "row_coder.h"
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
    prepare_row_coder();
    const int rows = mcu_rows();
    std::vector<int16_t> coefficients(static_cast<size_t>(mcu_row_coefficient_count()));
    for (int r = 0; r < rows; ++r) {
        stop_on_escape();
        if (settings.restart && r > 0) {
            reset_for_restart();
            put_word(static_cast<uint16_t>(0xFFD0 + (restart_count % 8)));
            ++restart_count;
        }
        transform_mcu_row(static_cast<int16_t>(r), coefficients.data());
        code_mcu_row(coefficients.data());
    }
    flush_bits();
    if (!small_image) con_text("\b ");
}
