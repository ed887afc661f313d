// The C interface over the encoder.
//
// Every encode owns its state (settings, row source, output, frame plan, scan state),
// so separate encoders may run on separate threads at once. A failure comes back as an
// EncodeFailure and becomes the caller's status and message; the clean-up a failed run
// needs is done here. Nothing is printed: the run's events go to the caller's progress
// and stop callbacks.
#include "tk/tk.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/messages.h"
#include "base/run_events.h"
#include "base/settings.h"
#include "encode/file_run.h"
#include "input/row_reader.h"
#include "jpeg/comment.h"
#include "output/output_stream.h"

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

// Where the bytes of a memory or callback encode go.
struct Destination {
    tk_write_fn write = nullptr;  // the caller's callback, or null for the buffer
    void* user = nullptr;
    unsigned char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    bool out_of_memory = false;
};

// One encode in progress: its caller's encoder and where its bytes go.
struct Job {
    tk_encoder* encoder = nullptr;
    Destination* destination = nullptr;
    // Set when the bytes could not be taken; the next stop poll then ends the run. The
    // sink itself never fails towards the encoder: a failure on the entropy thread
    // would leave that thread parked for good.
    std::atomic<bool> write_failed{false};
};

bool sink_write(void* context, const uint8_t* data, size_t size) {
    Job* const job = static_cast<Job*>(context);
    Destination* const d = job->destination;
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

// The run's events as the caller sees them: its progress callback, its stop callback
// at every poll point (and a stop once the bytes can no longer be taken); no texts.
class CallerEvents : public RunEvents {
public:
    explicit CallerEvents(Job& job) : job_(job), encoder_(*job.encoder) {}
    void frame_started(int, int height) override { small_image_ = (height + 15) / 16 <= 1; }
    void progress_started(int bands) override { report(TK_PROGRESS_START, bands); }
    void progress_row() override { report(TK_PROGRESS_ROW, 1); }
    // The thumbnail's rows count as rows of its bar, except for an image of one band,
    // whose bar has no rows to show.
    void thumbnail_row(int) override {
        if (!small_image_) report(TK_PROGRESS_ROW, 1);
    }
    bool stop_polled() override {
        if (job_.write_failed.load()) return true;
        return encoder_.stop != nullptr && encoder_.stop(encoder_.stop_user) != 0;
    }

private:
    void report(tk_progress_event event, int value) {
        if (encoder_.progress != nullptr) encoder_.progress(encoder_.progress_user, event, value);
    }
    Job& job_;
    tk_encoder& encoder_;
    bool small_image_ = false;
};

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

// The encoder's result after `failure` ended the run.
tk_status failed_run(tk_encoder* e, const EncodeFailure& failure, const Job& job) {
    const Destination* const d = job.destination;
    if (job.write_failed.load()) {
        if (d != nullptr && d->out_of_memory) return fail(e, TK_OUT_OF_MEMORY, "out of memory for the output bytes");
        return fail(e, TK_WRITE_FAILED, "the write callback failed");
    }
    switch (failure.kind) {
        case EncodeFailure::Kind::Stop:
            return fail(e, TK_STOPPED, "stopped by the caller");
        case EncodeFailure::Kind::Disk: {
            // What the console shows: the prefix, what failed, the system's text.
            const std::string rest = disk_failure_detail(failure);
            e->error_number = failure.error;
            return fail(e, TK_IO_ERROR, "disk error" + rest, std::string(kDiskErrorPrefix) + rest);
        }
        case EncodeFailure::Kind::Refusal:
        case EncodeFailure::Kind::Notice:
            break;
    }
    const std::string own = failure.kind == EncodeFailure::Kind::Refusal ? std::string(kErrorPrefix) + failure.message
                                                                          : failure.message;
    const KnownMessage* m = known(failure.message);
    if (m == nullptr) return fail(e, TK_REFUSED, "the encoder refused the input", own);
    return fail(e, m->status, m->english, own);
}

// A name that the command line would take for an option is given with "./" before it,
// as the console program would be given it.
std::string as_name(const char* name) { return name[0] == '-' ? std::string("./") + name : std::string(name); }

// The settings of the run: what the command line of `options` and the names would set.
EncoderSettings take_options(const tk_options& o, const char* input, const char* output) {
    EncoderSettings settings;
    settings.sampling = static_cast<uint8_t>(o.sampling);
    settings.quality = static_cast<uint8_t>(o.quality);
    settings.two_pass = o.two_pass != 0;
    settings.restart = o.restart != 0;
    settings.monochrome = o.monochrome != 0;
    if (o.thumbnail != 0) {
        settings.preview = true;
        settings.preview_width_given = o.thumbnail > 0;
        settings.preview_width = static_cast<int16_t>(o.thumbnail > 0 ? o.thumbnail : kAutoThumbnailWidth);
    }
    settings.comment = o.comment != nullptr;
    if (o.comment != nullptr) settings.comment_text = std::string(o.comment, o.comment_length);
    settings.parameter_record = o.option_record != 0;
    settings.auto_upper = o.keep_name_case == 0;
    if (input != nullptr) {
        settings.input_name = as_name(input);
        if (output != nullptr && *output != '\0') settings.output_name = as_name(output);
    }
    return settings;
}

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
    const AffinityKept affinity;

    Job job;
    job.encoder = e;
    job.destination = destination;

    MemoryRows rows;
    ByteSink sink;
    if (image != nullptr) {
        rows.first = image->pixels;
        rows.stride = image->stride;
        rows.width = static_cast<int16_t>(image->width);
        rows.height = static_cast<int16_t>(image->height);
        sink.write = sink_write;
        sink.context = &job;
    }

    CallerEvents events(job);
    OutputStream out(image != nullptr ? &sink : nullptr);

    tk_status status = TK_OK;
    try {
        EncoderSettings run = take_options(options, input, output);
        complete_run_names(run);
        if (input != nullptr) resolve_input_name(run);
        prepare_encoding();
        encode_file(out, run, events, image != nullptr ? &rows : nullptr);
        if (job.write_failed.load()) throw_stop();
        fail(e, TK_OK, "");
    } catch (const EncodeFailure& failure) {
        discard_run(out);
        status = failed_run(e, failure, job);
    } catch (const std::bad_alloc&) {
        discard_run(out);
        status = fail(e, TK_OUT_OF_MEMORY, "out of memory");
    }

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
