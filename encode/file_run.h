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

// The numeric set-up every encode needs (the transform's constants, the colour tables).
void prepare_encoding();

class OutputStream;
struct MemoryRows;

// Opens the input (the file settings.input_name names, or `memory` when given) and
// `out`, writes the whole stream, closes both. A failure leaves the input closed and
// `out` as it was, for the caller to report the failure and then discard it.
void encode_file(OutputStream& out, const MemoryRows* memory = nullptr);

// After a failure: removes the unfinished output and the converter's temporary file.
// Failures on the way go unreported.
void discard_run(OutputStream& out);
