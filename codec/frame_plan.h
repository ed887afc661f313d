// The frame plan: what one encode decides before any byte is written and keeps unchanged
// while it writes (the image size, the components and their MCU geometry, the
// quantization tables); and the scan state, what the entropy coder changes as it goes
// (the Huffman tables with their counts and codes, the DC predictors) together with the
// MCU layout that points into both. The encode builds both once, owns them, and hands
// them on: the plan as a const reference to the segment writers, the state to the scan.
#pragma once
#include "base/settings.h"
#include "codec/block_coder.h"
#include "codec/huffman.h"
#include "codec/mcu.h"
#include "codec/quant.h"
#include "output/output_stream.h"

struct FramePlan {
    QuantPlan quant;
    int16_t width = 0;
    int16_t height = 0;
    ComponentSpec components[kMaxComponents];
    int component_count = 0;     // 1 or 3
    int mcu_width_blocks = 0;    // H of the first component
    int mcu_height_blocks = 0;   // V of the first component
    bool two_pass = false;       // optimal Huffman tables from a counting pass
    bool restart = false;        // a restart interval of one MCU row

    int mcus_per_row() const {
        const int h = mcu_width_blocks;
        return ((width + 7) / 8 + h - 1) / h;
    }
    int mcu_rows() const {
        const int v = mcu_height_blocks;
        return ((height + 7) / 8 + v - 1) / v;
    }
};

// The plan of an image of `width` x `height` pixels encoded with `s`.
FramePlan build_frame_plan(const EncoderSettings& s, int width, int height);

struct ScanState {
    ScanState() = default;
    // The MCU layout points into the state itself.
    ScanState(const ScanState&) = delete;
    ScanState& operator=(const ScanState&) = delete;

    const FramePlan* plan = nullptr;
    HuffmanTables huffman;
    McuBlockEntry mcu_blocks[kMaxMcuBlocks];
    int blocks_per_mcu = 0;      // 1, 3, 4 or 6
    // The DC predictor of each component: zero at the start of a scan and after every
    // restart marker.
    int16_t dc_predictors[kMaxComponents] = {};
    // The MCU the plain transform assembles (main thread only).
    McuSamples samples{};
};

// Fills state.mcu_blocks from the plan's component list, in scan order: each
// component's h * v blocks with its divisors, its Huffman tables and its DC predictor.
void lay_out_mcu_blocks(const FramePlan& plan, ScanState& state);

// Once per encode, before anything is written: the Huffman tables of the plan with
// their codes, and the blocks of one MCU, which divide by the divisors of `plan`; `plan`
// must therefore outlive the state. The segment writers only write what these set up.
void setup_coding_tables(const FramePlan& plan, ScanState& state);
