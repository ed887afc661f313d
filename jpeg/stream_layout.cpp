// Stream layout: the file is written top to bottom in the order a decoder reads it:
//   SOI, APP0, COM, DQT, SOF0, DHT..., DRI, SOS, scan, EOI, trailer.
// With two-pass coding the whole scan first runs in counting mode, optimal Huffman
// tables are built from the counts, the input is rewound, and everything from SOF0 on
// is written once, with those tables. Those tables have codes only for the symbols
// counted, so both passes must read the same pixels: an input whose size or
// modification time changed between them is refused, and so is a symbol that has no
// code after all (the coder stops the run there).
#include "jpeg/stream_layout.h"

#include <memory>

#include "jpeg/app0.h"
#include "codec/block_coder.h"
#include "jpeg/comment.h"
#include "base/fixed_point.h"
#include "base/run_events.h"
#include "codec/frame_plan.h"
#include "codec/huffman.h"
#include "input/image_info.h"
#include "codec/mcu.h"
#include "output/output_stream.h"
#include "codec/quant.h"
#include "input/row_reader.h"
#include "codec/scan.h"
#include "codec/symbol_record.h"
#include "base/settings.h"

// Process-wide test hook, null in the program.
void (*pass_hook)(int pass) = nullptr;

namespace {

constexpr uint16_t kSoi = 0xFFD8;
constexpr uint16_t kEoi = 0xFFD9;
constexpr uint16_t kDqt = 0xFFDB;
constexpr uint16_t kSof0 = 0xFFC0;
constexpr uint16_t kDri = 0xFFDD;
constexpr uint16_t kSos = 0xFFDA;

// Written after EOI, outside any segment.
constexpr char kTrailer[] = "kel/pum/DOS";

void write_trailer(OutputStream& out) {
    out.put_word(static_cast<uint16_t>((kTrailer[0] << 8) | kTrailer[1]));
    for (int i = 2; kTrailer[i] != '\0'; ++i) out.put_byte(static_cast<uint8_t>(kTrailer[i]));
}

void counting_pass(RowSource& source, OutputStream& out, ScanState& state, RunReport& report, SymbolRecord& record) {
    if (pass_hook != nullptr) pass_hook(1);
    out.counting_mode = true;
    report.events().text("pass 1 ");
    report.progress_start((source.info().height + 15) / 16);
    encode_scan(source, out, state, report, &record);
    report.events().text("\rpass 2 ");
    if (pass_hook != nullptr) pass_hook(2);
    source.refuse_changed();
    build_optimal_tables(state.huffman);
    source.rewind();
    out.counting_mode = false;
}

}  // namespace

void write_dqt(OutputStream& out, const FramePlan& plan) {
    const QuantPlan& quant = plan.quant;
    out.put_word(kDqt);
    out.put_word(static_cast<uint16_t>(2 + 65 * quant.table_count));  // length, Pq/Tq, 64 steps
    for (int t = 0; t < quant.table_count; ++t) {
        out.put_byte(static_cast<uint8_t>(t));
        for (int k = 0; k < 64; ++k) out.put_byte(static_cast<uint8_t>(quant.tables[t][k] & 0xFF));
    }
}

void write_sof0(OutputStream& out, const FramePlan& plan) {
    out.put_word(kSof0);
    out.put_word(static_cast<uint16_t>(8 + 3 * plan.component_count));  // length, P, Y, X, Nf, 3 per component
    out.put_byte(8);
    out.put_word(static_cast<uint16_t>(plan.height));
    out.put_word(static_cast<uint16_t>(plan.width));
    out.put_byte(static_cast<uint8_t>(plan.component_count));
    for (int i = 0; i < plan.component_count; ++i) {
        const ComponentSpec& c = plan.components[i];
        out.put_byte(c.id);
        out.put_byte(static_cast<uint8_t>(c.h * 16 + c.v));
        out.put_byte(static_cast<uint8_t>(c.quant_selector));
    }
}

void write_dri(OutputStream& out, const FramePlan& plan) {
    if (!plan.restart) return;
    out.put_word(kDri);
    out.put_word(4);  // length, Ri
    out.put_word(static_cast<uint16_t>(plan.mcus_per_row()));
}

void write_sos(OutputStream& out, const FramePlan& plan) {
    out.put_word(kSos);
    out.put_word(static_cast<uint16_t>(6 + 2 * plan.component_count));  // length, Ns, 2 per component, Ss, Se, Ah/Al
    out.put_byte(static_cast<uint8_t>(plan.component_count));
    for (int n = 0; n < plan.component_count; ++n) {
        const ComponentSpec& c = plan.components[n];
        out.put_byte(c.id);
        out.put_byte(static_cast<uint8_t>(c.dc_selector * 16 + (c.ac_selector & 0x0F)));
    }
    out.put_byte(0);   // Ss
    out.put_byte(63);  // Se
    out.put_byte(0);   // Ah/Al
}

void encode_stream(RowSource& source, OutputStream& out, const EncoderSettings& settings, RunReport& report) {
    const ImageInfo& image = source.info();
    const int bands = (image.height + 15) / 16;
    report.events().frame_started(image.width, image.height);

    // Owned by this encode; the blocks of one MCU divide by the plan's divisors and use
    // the state's tables and predictors until the end.
    const FramePlan plan = build_frame_plan(settings, image.width, image.height);
    const std::unique_ptr<ScanState> state = std::make_unique<ScanState>();
    setup_coding_tables(plan, *state);
    // Two passes: the symbols the first one counts, for the second to code.
    SymbolRecord record(plan.two_pass ? scan_tuning.symbol_record_budget : 0);
    out.put_word(kSoi);
    write_app0(source, out, settings, report);
    write_comment_segment(out, settings, report.events());
    write_dqt(out, plan);
    if (plan.two_pass) counting_pass(source, out, *state, report, record);
    write_sof0(out, plan);
    write_huffman_tables(out, state->huffman);
    write_dri(out, plan);
    write_sos(out, plan);
    report.progress_start(bands);
    encode_scan(source, out, *state, report, &record);
    out.put_word(kEoi);
    write_trailer(out);
}
