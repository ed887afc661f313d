// The C interface over the encoder of the console program.
//
// The encoder's state is process-wide today (settings, run record, output stream, row
// band, tables), so one encode runs at a time under `encode_mutex`, and each one starts
// from the records' start state. A run that ends early leaves the encoder through
// exit_program; while the library encodes, the exit hook turns that ending into an
// exception caught here, and the clean-up the exit path would do is done here instead.
// The console is captured for the time of the call: nothing is printed, and what the
// program would have printed on failure becomes the caller's message.
#include "tk/tk.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "jpeg/comment.h"
#include "app/console.h"
#include "input/converters.h"
#include "codec/dct.h"
#include "app/driver.h"
#include "input/image_info.h"
#include "codec/mcu.h"
#include "base/messages.h"
#include "app/options.h"
#include "output/output_stream.h"
#include "app/progress.h"
#include "input/row_reader.h"
#include "app/run_state.h"
#include "base/settings.h"
#include "jpeg/stream_layout.h"

struct tk_encoder {
    tk_progress_fn progress = nullptr;
    void* progress_user = nullptr;
    tk_stop_fn stop = nullptr;
    void* stop_user = nullptr;
    tk_status status = TK_OK;
    std::string message;
    std::string own_message;
    int error_number = 0;
};

namespace {

std::mutex encode_mutex;

// What exit_program was called with, thrown by the exit hook.
struct RunEnded {
    int code;
};

[[noreturn]] void throw_run_ended(int code) { throw RunEnded{code}; }

// Where the bytes of a memory or callback encode go.
struct Destination {
    tk_write_fn write = nullptr;  // the caller's callback, or null for the buffer
    void* user = nullptr;
    unsigned char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    bool out_of_memory = false;
};

// The encode in progress (under encode_mutex).
struct Job {
    tk_encoder* encoder = nullptr;
    Destination* destination = nullptr;
    pid_t pid = 0;
    // Set when the bytes could not be taken; the next stop poll then ends the run. The
    // sink itself never fails towards the encoder: a failure on the entropy thread
    // would leave that thread parked for good.
    std::atomic<bool> write_failed{false};
};

Job* job = nullptr;

bool sink_write(void* context, const uint8_t* data, size_t size) {
    auto* d = static_cast<Destination*>(context);
    if (job->write_failed.load()) return true;
    if (d->write != nullptr) {
        if (d->write(d->user, data, size) != 0) job->write_failed.store(true);
        return true;
    }
    if (d->size + size > d->capacity) {
        size_t capacity = d->capacity == 0 ? 65536 : d->capacity;
        while (capacity < d->size + size) capacity *= 2;
        auto* grown = static_cast<unsigned char*>(std::realloc(d->data, capacity));
        if (grown == nullptr) {
            d->out_of_memory = true;
            job->write_failed.store(true);
            return true;
        }
        d->data = grown;
        d->capacity = capacity;
    }
    std::memcpy(d->data + d->size, data, size);
    d->size += size;
    return true;
}

int poll_stop() {
    if (job->write_failed.load()) return kKeyEscape;
    tk_encoder* e = job->encoder;
    return e->stop != nullptr && e->stop(e->stop_user) != 0 ? kKeyEscape : 0;
}

void report_progress(ProgressEvent event, int value) {
    tk_encoder* e = job->encoder;
    // A helper process of the counting pass draws nothing of its own, but never calls
    // the caller's code either.
    if (e->progress == nullptr || ::getpid() != job->pid) return;
    e->progress(e->progress_user, event == ProgressEvent::Start ? TK_PROGRESS_START : TK_PROGRESS_ROW, value);
}

tk_status fail(tk_encoder* e, tk_status status, const std::string& message, const std::string& own = "") {
    e->status = status;
    e->message = message;
    e->own_message = own;
    return status;
}

// The program's own refusals, in English, with the status they give.
struct KnownMessage {
    const char* own;
    tk_status status;
    const char* english;
};

const KnownMessage kKnownMessages[] = {
    {kMsgBadOption, TK_INVALID_ARGUMENT, "bad option"},
    {kMsgDuplicateName, TK_INVALID_ARGUMENT, "more than two file names"},
    {kMsgNotEncodable, TK_REFUSED, "not an encodable file (no image size found)"},
    {kMsgNoInputMemory, TK_OUT_OF_MEMORY, "not enough memory for the input rows"},
    {kMsgThumbnailAlloc, TK_OUT_OF_MEMORY, "the thumbnail cannot be made (not enough memory)"},
    {kMsgThumbnailTooBig, TK_REFUSED, "the thumbnail is larger than 25 KB"},
    {kMsgCommentBuffer, TK_OUT_OF_MEMORY, "the comment file does not fit the read buffer"},
    {kMsgCommentTooLong, TK_INVALID_ARGUMENT, "the comment is longer than 2050 bytes"},
    {kMsgNoInputName, TK_INVALID_ARGUMENT, "no input file name"},
    {kMsgFileNotFound, TK_FILE_NOT_FOUND, "the input file was not found"},
    {kMsgConverterFailed, TK_REFUSED, "the converter program could not be started or failed"},
    {kMsgNameTooLong, TK_INVALID_ARGUMENT, "a file name is too long"},
    {kMsgOutputIsInput, TK_INVALID_ARGUMENT, "the output file is a file the run reads"},
    {kMsgTmpTooLong, TK_REFUSED, "the TMP folder name is too long"},
    {kMsgNoPixelRows, TK_REFUSED, "the input does not hold one whole row of pixels"},
    {kMsgInputChanged, TK_REFUSED, "the input file changed during the run"},
};

// The text up to a printf field ("...(=%d byte)" compares by what comes before it).
std::string fixed_part(const char* own) {
    const std::string text = own;
    return text.substr(0, text.find('%'));
}

const KnownMessage* known(const std::string& text) {
    for (const KnownMessage& m : kKnownMessages)
        if (text.compare(0, fixed_part(m.own).size(), fixed_part(m.own)) == 0) return &m;
    return nullptr;
}

// The encoder's result after the run ended through the exit path.
// errno of the disk failure that ended the current encode (under the encode lock).
int failure_errno = 0;

tk_status ended_run(tk_encoder* e, const ConsoleCapture& console, const Destination* d) {
    if (job->write_failed.load()) {
        if (d != nullptr && d->out_of_memory) return fail(e, TK_OUT_OF_MEMORY, "out of memory for the output bytes");
        return fail(e, TK_WRITE_FAILED, "the write callback failed");
    }
    if (run_state.abort_status == 255) return fail(e, TK_STOPPED, "stopped by the caller");
    if (!run_state.error_message.empty()) {
        const std::string& own = run_state.error_message;
        const std::string text = own.compare(0, sizeof kErrorPrefix - 1, kErrorPrefix) == 0
                                     ? own.substr(sizeof kErrorPrefix - 1)
                                     : own;
        const KnownMessage* m = known(text);
        if (m == nullptr) return fail(e, TK_REFUSED, "the encoder refused the input", own);
        return fail(e, m->status, m->english, own);
    }
    if (!console.errors.empty()) {
        // A failed file operation: the prefix, what failed, the system's text.
        std::string own = console.errors;
        while (!own.empty() && own.back() == '\n') own.pop_back();
        e->error_number = failure_errno;
        const std::string rest = own.compare(0, sizeof kDiskErrorPrefix - 1, kDiskErrorPrefix) == 0
                                     ? own.substr(sizeof kDiskErrorPrefix - 1)
                                     : own;
        return fail(e, TK_IO_ERROR, "disk error" + rest, own);
    }
    // The endings that print a plain line (a missing input, a failed converter).
    if (const KnownMessage* m = known(console.last_line)) return fail(e, m->status, m->english, console.last_line);
    return fail(e, TK_REFUSED, "the encoder ended the run", console.last_line);
}

// What exit_program does before it ends the process, minus the console and the exit.
void clean_up_after_ending() {
    try {
        free_row_band();
        if (run_state.abort_status == 255) {
            run_state.error_recorded = true;
            run_state.quiet_exit = true;
        }
        run_state.error_recorded = true;
        if (output_stream.is_open) discard_output();  // a failed output is removed
        if (input_open) ignoring_failure([] { close_input(); });
        remove_temp_file();
    } catch (const RunEnded&) {
        // A failure inside the clean-up: the exit path goes on with the next step too.
        if (input_open) {
            input_open = false;
            if (input_file != nullptr) std::fclose(input_file);
            input_file = nullptr;
        }
        remove_temp_file();
    }
}

// The command line of the run: every option spelled out, then the names.
std::vector<std::string> command_line(const tk_options& o) {
    std::vector<std::string> args = {"tk", "-s" + std::to_string(o.sampling), "-q" + std::to_string(o.quality)};
    if (o.two_pass) args.push_back("-2");
    if (o.restart) args.push_back("-r");
    if (o.monochrome) args.push_back("-b");
    if (o.thumbnail == TK_THUMBNAIL_AUTO) args.push_back("-p");
    if (o.thumbnail > 0) args.push_back("-p" + std::to_string(o.thumbnail));
    if (o.comment != nullptr) args.push_back("-c");
    if (o.option_record) args.push_back("-i");
    if (o.keep_name_case) args.push_back("-na");
    return args;
}

// A name that the command line would take for an option is given with "./" before it.
std::string as_name(const char* name) { return name[0] == '-' ? std::string("./") + name : std::string(name); }

tk_status check_options(tk_encoder* e, const tk_options* o) {
    if (o == nullptr) return fail(e, TK_INVALID_ARGUMENT, "no options given");
    const std::string bad = std::string(kErrorPrefix) + kMsgBadOption;
    if (o->sampling != 1 && o->sampling != 2 && o->sampling != 4)
        return fail(e, TK_INVALID_ARGUMENT, "sampling must be 1, 2 or 4", bad);
    if (o->quality < 1 || o->quality > 100) return fail(e, TK_INVALID_ARGUMENT, "quality must be 1..100", bad);
    if (o->thumbnail != 0 && o->thumbnail != TK_THUMBNAIL_AUTO && (o->thumbnail < 1 || o->thumbnail > 255))
        return fail(e, TK_INVALID_ARGUMENT, "thumbnail width must be 0, TK_THUMBNAIL_AUTO or 1..255", bad);
    if (o->comment == nullptr && o->comment_length != 0)
        return fail(e, TK_INVALID_ARGUMENT, "comment length given without comment bytes");
    if (o->comment != nullptr && o->comment_length > 2050)
        return fail(e, TK_INVALID_ARGUMENT, "the comment is longer than 2050 bytes",
                    std::string(kErrorPrefix) + kMsgCommentTooLong);
    return TK_OK;
}

tk_status check_image(tk_encoder* e, const tk_image* image) {
    if (image == nullptr || image->pixels == nullptr) return fail(e, TK_INVALID_ARGUMENT, "no image given");
    const std::string not_encodable = std::string(kErrorPrefix) + kMsgNotEncodable;
    if (image->width < 1 || image->width > kMaxImageSide || image->height < 1 || image->height > kMaxImageSide)
        return fail(e, TK_INVALID_ARGUMENT, "width and height must be 1..32767", not_encodable);
    if (image->stride < static_cast<size_t>(image->width) * 3)
        return fail(e, TK_INVALID_ARGUMENT, "stride is less than width * 3");
    return TK_OK;
}

// The calling thread's CPU affinity, put back after the encode: the scan pins the
// calling thread to one core while it runs, and a run that ends early does not unpin.
class AffinityKept {
public:
    AffinityKept() { kept_ = pthread_getaffinity_np(pthread_self(), sizeof set_, &set_) == 0; }
    ~AffinityKept() {
        if (kept_) pthread_setaffinity_np(pthread_self(), sizeof set_, &set_);
    }
    AffinityKept(const AffinityKept&) = delete;
    AffinityKept& operator=(const AffinityKept&) = delete;

private:
    cpu_set_t set_;
    bool kept_ = false;
};

// One encode, under the lock, with every hook in place: an image in memory (`image`
// set) or a file (`input` set).
tk_status run_encode(tk_encoder* e, const tk_options& options, const tk_image* image, Destination* destination,
                     const char* input, const char* output) {
    const std::lock_guard<std::mutex> lock(encode_mutex);
    const AffinityKept affinity;

    Job current;
    current.encoder = e;
    current.destination = destination;
    current.pid = ::getpid();
    job = &current;

    ConsoleCapture console;
    const std::string comment = options.comment != nullptr ? std::string(options.comment, options.comment_length) : "";
    MemoryRows rows;
    ByteSink sink;
    if (image != nullptr) {
        rows.first = image->pixels;
        rows.stride = image->stride;
        rows.width = static_cast<int16_t>(image->width);
        rows.height = static_cast<int16_t>(image->height);
        sink.write = sink_write;
        sink.context = destination;
    }

    void (*const saved_exit_hook)(int) = exit_hook;
    int (*const saved_poll_key_hook)() = poll_key_hook;
    void (*const saved_progress_hook)(ProgressEvent, int) = progress_hook;
    console_capture(&console);
    exit_hook = throw_run_ended;
    poll_key_hook = poll_stop;
    progress_hook = report_progress;
    comment_from_memory = options.comment != nullptr ? &comment : nullptr;
    set_memory_rows(image != nullptr ? &rows : nullptr);
    set_output_sink(image != nullptr ? &sink : nullptr);

    reset_settings();
    reset_run_state();
    reset_output_stream();
    image_info = ImageInfo{};
    for (auto& row : row_band.rows) row = nullptr;

    std::vector<std::string> args = command_line(options);
    if (input != nullptr) {
        args.push_back(as_name(input));
        if (output != nullptr && *output != '\0') args.push_back(as_name(output));
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    tk_status status = TK_OK;
    failure_errno = 0;
    try {
        // A failure the encoding reports goes through the program's own ending, which
        // records it as tk would report it and comes back here as RunEnded.
        try {
            if (!parse_command_line(static_cast<int>(args.size()), argv.data())) fatal_error(kMsgBadOption);
            if (input != nullptr) resolve_input_name();
            init_dct_constants();
            init_colour_conversion();
            open_input();
            open_output();
            encode_stream();
            close_output();
            close_input();
        } catch (const EncodeFailure& failure) {
            failure_errno = failure.error;
            end_with_failure(failure);
        }
        // What the program's exit path does after a finished run.
        free_row_band();
        remove_temp_file();
        if (job->write_failed.load()) throw RunEnded{1};
        fail(e, TK_OK, "");
    } catch (const RunEnded&) {
        clean_up_after_ending();
        status = ended_run(e, console, destination);
    } catch (const std::bad_alloc&) {
        clean_up_after_ending();
        status = fail(e, TK_OUT_OF_MEMORY, "out of memory");
    }

    set_output_sink(nullptr);
    set_memory_rows(nullptr);
    comment_from_memory = nullptr;
    progress_hook = saved_progress_hook;
    poll_key_hook = saved_poll_key_hook;
    exit_hook = saved_exit_hook;
    console_capture(nullptr);
    job = nullptr;
    return status;
}

tk_status begin_call(tk_encoder* e) {
    if (e == nullptr) return TK_INVALID_ARGUMENT;
    e->status = TK_OK;
    e->message.clear();
    e->own_message.clear();
    e->error_number = 0;
    return TK_OK;
}

}  // namespace

extern "C" {

const char* tk_version(void) { return "1.2"; }

void tk_options_init(tk_options* options) {
    if (options == nullptr) return;
    *options = tk_options{};
    options->sampling = 2;
    options->quality = 50;
}

tk_encoder* tk_encoder_create(void) { return new (std::nothrow) tk_encoder; }

void tk_encoder_destroy(tk_encoder* encoder) { delete encoder; }

void tk_encoder_set_progress(tk_encoder* encoder, tk_progress_fn progress, void* user) {
    if (encoder == nullptr) return;
    encoder->progress = progress;
    encoder->progress_user = user;
}

void tk_encoder_set_stop(tk_encoder* encoder, tk_stop_fn stop, void* user) {
    if (encoder == nullptr) return;
    encoder->stop = stop;
    encoder->stop_user = user;
}

tk_status tk_encode_to_memory(tk_encoder* encoder, const tk_options* options, const tk_image* image,
                              unsigned char** data, size_t* size) {
    if (begin_call(encoder) != TK_OK) return TK_INVALID_ARGUMENT;
    if (data == nullptr || size == nullptr) return fail(encoder, TK_INVALID_ARGUMENT, "no place for the result given");
    *data = nullptr;
    *size = 0;
    if (check_options(encoder, options) != TK_OK || check_image(encoder, image) != TK_OK) return encoder->status;
    Destination d;
    const tk_status status = run_encode(encoder, *options, image, &d, nullptr, nullptr);
    if (status != TK_OK) {
        std::free(d.data);
        return status;
    }
    *data = d.data;
    *size = d.size;
    return TK_OK;
}

tk_status tk_encode_to_callback(tk_encoder* encoder, const tk_options* options, const tk_image* image,
                                tk_write_fn write, void* user) {
    if (begin_call(encoder) != TK_OK) return TK_INVALID_ARGUMENT;
    if (write == nullptr) return fail(encoder, TK_INVALID_ARGUMENT, "no write callback given");
    if (check_options(encoder, options) != TK_OK || check_image(encoder, image) != TK_OK) return encoder->status;
    Destination d;
    d.write = write;
    d.user = user;
    return run_encode(encoder, *options, image, &d, nullptr, nullptr);
}

tk_status tk_encode_file(tk_encoder* encoder, const tk_options* options, const char* input, const char* output) {
    if (begin_call(encoder) != TK_OK) return TK_INVALID_ARGUMENT;
    if (input == nullptr || *input == '\0')
        return fail(encoder, TK_INVALID_ARGUMENT, "no input file name", std::string(kMsgNoInputName));
    if (check_options(encoder, options) != TK_OK) return encoder->status;
    return run_encode(encoder, *options, nullptr, nullptr, input, output);
}

void tk_free(void* data) { std::free(data); }

tk_status tk_encoder_status(const tk_encoder* encoder) { return encoder != nullptr ? encoder->status : TK_INVALID_ARGUMENT; }

const char* tk_encoder_message(const tk_encoder* encoder) {
    return encoder != nullptr ? encoder->message.c_str() : "no encoder given";
}

const char* tk_encoder_own_message(const tk_encoder* encoder) {
    return encoder != nullptr ? encoder->own_message.c_str() : "";
}

int tk_encoder_errno(const tk_encoder* encoder) { return encoder != nullptr ? encoder->error_number : 0; }

const char* tk_status_name(tk_status status) {
    switch (status) {
        case TK_OK: return "ok";
        case TK_INVALID_ARGUMENT: return "invalid argument";
        case TK_FILE_NOT_FOUND: return "file not found";
        case TK_REFUSED: return "refused";
        case TK_IO_ERROR: return "input/output error";
        case TK_WRITE_FAILED: return "write failed";
        case TK_OUT_OF_MEMORY: return "out of memory";
        case TK_STOPPED: return "stopped";
    }
    return "unknown status";
}

}  // extern "C"
