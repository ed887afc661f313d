// Stream layout: the order of the marker segments and the segment writers.
#pragma once
#include <cstddef>
#include <cstdint>

struct FramePlan;

// Test hook, null in the program: a two-pass run calls it with 1 as the counting pass
// begins and with 2 as it ends, the input open both times (the tests change the input
// there).
extern void (*pass_hook)(int pass);

class OutputStream;
class RowSource;
class RunReport;

// The whole stream of one encode into `out` (open), its pixels read from `source` (open).
struct EncoderSettings;
void encode_stream(RowSource& source, OutputStream& out, const EncoderSettings& settings, RunReport& report);
void write_dqt(OutputStream& out, const FramePlan& plan);
void write_sof0(OutputStream& out, const FramePlan& plan);
void write_dri(OutputStream& out, const FramePlan& plan);
void write_sos(OutputStream& out, const FramePlan& plan);
