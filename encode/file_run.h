// One encode of a file, as the console program runs it and the library offers it: the
// names completed, the input read, the JPEG written, and the clean-up after a failure.
// Every failure is thrown as an EncodeFailure to the caller.
#pragma once
#include <string>

struct EncoderSettings;

// After the names are taken from the command line: the output name defaults to the
// input's without its extension (inside the folder the output names, if it names
// one), the comment file to the input's with ".doc"; a name too long for the platform
// is refused.
void complete_run_names(EncoderSettings& run);

// Completes the input name: ".RGB" when it has no extension, ".Q0" when that file is
// missing or exactly 48 bytes long. A name that exists in neither form ends the run with
// the "file not found" notice; a formed name too long for the platform is refused.
void resolve_input_name(EncoderSettings& run);

// The numeric set-up every encode needs (the transform's constants, the colour
// tables), computed once for the process; safe to call from several threads at once.
void prepare_encoding();

class OutputStream;
struct MemoryRows;

// Opens the input (the file run.input_name names, or `memory` when given) and `out`
// (for run.output_name), writes the whole stream with the options of `run`, closes both;
// reports to `events` and asks them whether to stop. A failure leaves the input closed
// (and the converter's file removed) and `out` as it was, for the caller to report the
// failure and then discard it.
class RunEvents;
void encode_file(OutputStream& out, const EncoderSettings& run, RunEvents& events,
                 const MemoryRows* memory = nullptr);

// After a failure: removes the unfinished output. Failures on the way go unreported.
void discard_run(OutputStream& out);
