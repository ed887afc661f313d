#include "encode/file_run.h"

#include <sys/stat.h>

#include <mutex>
#include <string>

#include "base/failure.h"
#include "base/messages.h"
#include "base/settings.h"
#include "codec/dct.h"
#include "codec/mcu.h"
#include "input/file_names.h"
#include "input/row_reader.h"
#include "jpeg/stream_layout.h"
#include "output/output_stream.h"

namespace {

std::string default_output_name(const std::string& input, const std::string& output) {
    const std::string base = strip_extension(input);
    if (output.empty()) return base;
    if (!is_existing_directory(output)) return output;
    const std::string folder = output.back() == '/' ? output : output + '/';
    return folder + base.substr(file_part_start(base));
}

// stat() of the name: whether it exists, and its size.
bool examine(const std::string& name, off_t& size) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return false;
    size = st.st_size;
    return true;
}

// A name the program formed itself: refused when too long, else looked up with the
// letter case of the file that exists.
std::string formed_name(const std::string& name) {
    if (!name_fits(name)) throw_refusal(kMsgNameTooLong);
    return resolve_name_case(name);
}

}  // namespace

void complete_run_names(EncoderSettings& run) {
    run.output_name = default_output_name(run.input_name, run.output_name);
    if (run.comment && run.comment_file.empty()) run.comment_file = strip_extension(run.input_name) + ".doc";
    const bool fits = name_fits(run.input_name) && name_fits(complete_output_name(run.output_name, run.auto_upper)) &&
                      name_fits(run.comment_file);
    if (!fits) throw_refusal(kMsgNameTooLong);
}

void resolve_input_name(EncoderSettings& run) {
    std::string name = run.input_name;
    // An extension is the text after the last '.' of the file-name part, unless that '.'
    // ends the name.
    const size_t dot = extension_dot(name);
    const char after = dot == std::string::npos ? '\0' : (dot + 1 < name.size() ? name[dot + 1] : '\0');
    if (dot == std::string::npos || after == '\0' || after == '\\') name = formed_name(name + ".RGB");

    // A file of exactly 48 bytes counts as absent: the ".Q0" form is used instead.
    off_t size = 0;
    if (!examine(name, size) || size == 48) name = formed_name(strip_extension(name) + ".Q0");
    run.input_name = name;

    if (!examine(name, size)) throw_notice(kMsgFileNotFound);
}

void prepare_encoding() {
    // Computed once for the process; read-only from then on, by every encode.
    static std::once_flag computed;
    std::call_once(computed, [] {
        init_dct_constants();
        init_colour_conversion();
    });
}

void encode_file(OutputStream& out, const EncoderSettings& run, RunEvents& events, const MemoryRows* memory) {
    RunReport report(events);
    RowSource source(run.input_name, report, memory);
    source.open();
    // The output must not replace a file the run reads.
    std::vector<std::string> files_read = source.files_read();
    files_read.push_back(run.input_name);
    if (run.comment) files_read.push_back(resolve_name_case(run.comment_file));
    out.open(run.output_name, run.auto_upper, files_read, events);
    encode_stream(source, out, run, report);
    out.close();
    source.close();
}

void discard_run(OutputStream& out) {
    if (out.is_open) ignoring_failure([&out] { out.discard(); });
}
