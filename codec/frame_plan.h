// The frame plan: what one encode decides before any byte is written and keeps unchanged
// while it writes. The encode builds it once, owns it, and hands it on as a const
// reference to the segment writers and to the set-up of the scan.
#pragma once

#include "codec/quant.h"
#include "base/settings.h"

struct FramePlan {
    QuantPlan quant;
};

FramePlan build_frame_plan(const EncoderSettings& s);

// Once per encode, before anything is written: the Huffman working tables with their
// codes, the component list and the blocks of one MCU. The blocks divide by the divisors
// of `plan`, which must therefore outlive the scan. The segment writers only write what
// the plan and this set up.
void setup_coding_tables(const FramePlan& plan);
