/* tk: encodes 24-bit RGB images into baseline JPEG/JFIF files.
 *
 * A small C interface to the encoder of the `tk` console program: the same options,
 * the same bytes. An image held in memory is encoded into a buffer the library
 * allocates (free it with tk_free) or handed to a write callback as it is made; a file
 * is encoded as the console program encodes it (the input name completed the same way,
 * the output written under a temporary name and renamed when finished).
 *
 * Every call returns a status. The encoder object keeps, until its next call, the
 * status, a message in English, the program's own message (Shift-JIS, as the console
 * program prints it, empty where the program has no text of its own for the case) and,
 * for a failed file operation, the system's error number. The library never prints,
 * never reads the keyboard and never ends the process.
 *
 * Threads: separate encoders may be used on separate threads at once, and each gives
 * the bytes it would give alone; every encode owns its state, and they run side by
 * side. One encoder object must not be used by two threads at once. The write and progress callbacks may be called on a thread the library
 * started for the encode (never two calls at once, and never after the encode returns);
 * the stop callback is called on the calling thread.
 *
 * Process-wide effects of tk_encode_file: SIGXFSZ is ignored from then on (a write
 * beyond the file-size limit fails instead of killing the process), and an input that
 * needs a converter program starts that program. With two-pass coding of a file, the
 * counting pass may fork a short-lived helper process. A write to an output file that
 * fails on the encoder's second thread (a full disk, say) leaves that thread parked,
 * without resources of the encode, until the process ends. Writing into a FIFO without
 * a reader raises SIGPIPE unless the caller ignores it.
 */
#ifndef TK_TK_H
#define TK_TK_H

#include <stddef.h>

#if defined(__GNUC__)
#define TK_API __attribute__((visibility("default")))
#else
#define TK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tk_status {
    TK_OK = 0,
    TK_INVALID_ARGUMENT = 1, /* a null pointer, a bad size or option value, a comment too long */
    TK_FILE_NOT_FOUND = 2,   /* the input file (after completing its name) does not exist */
    TK_REFUSED = 3,          /* the encoder refused the input or the options (see the message) */
    TK_IO_ERROR = 4,         /* a file operation failed; tk_encoder_errno tells which error */
    TK_WRITE_FAILED = 5,     /* the write callback returned nonzero */
    TK_OUT_OF_MEMORY = 6,
    TK_STOPPED = 7           /* the stop callback asked to stop */
} tk_status;

/* -p without a width: the thumbnail's width is chosen from the image. */
#define TK_THUMBNAIL_AUTO (-1)

/* The console program's options. tk_options_init gives the program's defaults. */
typedef struct tk_options {
    int sampling;          /* -s: 1, 2 or 4 (default 2) */
    int quality;           /* -q: 1..100 (default 50) */
    int two_pass;          /* -2: optimal Huffman tables from a counting pass */
    int restart;           /* -r: a restart interval for every MCU row */
    int monochrome;        /* -b */
    int thumbnail;         /* -p: 0 none, TK_THUMBNAIL_AUTO, or a width base 1..255 */
    const char* comment;   /* -c: the comment's bytes (not a file name); NULL: none */
    size_t comment_length; /* at most 2050 bytes with the option record */
    int option_record;     /* -i: records the options in the comment */
    int keep_name_case;    /* -na: tk_encode_file does not upper-case the output name */
} tk_options;

/* An image in memory: `height` rows of `width` pixels, 3 bytes each (R, G, B), one row
 * `stride` bytes after the other (at least width * 3). Width and height 1..32767. */
typedef struct tk_image {
    const unsigned char* pixels;
    size_t stride;
    int width;
    int height;
} tk_image;

typedef enum tk_progress_event {
    TK_PROGRESS_START = 0, /* a new pass over the image; value: its number of 16-row bands */
    TK_PROGRESS_ROW = 1    /* one row further in that pass; value: 1 */
} tk_progress_event;

typedef void (*tk_progress_fn)(void* user, tk_progress_event event, int value);
/* Asked between rows: nonzero stops the encode (status TK_STOPPED, nothing written
 * under the output name). */
typedef int (*tk_stop_fn)(void* user);
/* Receives the file's bytes in order; nonzero fails the encode (TK_WRITE_FAILED). */
typedef int (*tk_write_fn)(void* user, const unsigned char* data, size_t size);

typedef struct tk_encoder tk_encoder;

TK_API const char* tk_version(void);
TK_API void tk_options_init(tk_options* options);

/* NULL when out of memory. */
TK_API tk_encoder* tk_encoder_create(void);
TK_API void tk_encoder_destroy(tk_encoder* encoder);
TK_API void tk_encoder_set_progress(tk_encoder* encoder, tk_progress_fn progress, void* user);
TK_API void tk_encoder_set_stop(tk_encoder* encoder, tk_stop_fn stop, void* user);

/* Encodes `image` into a new buffer; *data (free with tk_free) and *size are set on
 * success, NULL and 0 otherwise. */
TK_API tk_status tk_encode_to_memory(tk_encoder* encoder, const tk_options* options, const tk_image* image,
                                     unsigned char** data, size_t* size);
/* Encodes `image`, handing the bytes to `write` as they are made. After a failure the
 * bytes already handed over are not a whole file. */
TK_API tk_status tk_encode_to_callback(tk_encoder* encoder, const tk_options* options, const tk_image* image,
                                       tk_write_fn write, void* user);
/* Encodes the file `input` as `tk [options] input output` does; `output` NULL or "":
 * the input name without its extension. Relative names are taken from the current
 * folder. The options' comment bytes stand for the comment file. */
TK_API tk_status tk_encode_file(tk_encoder* encoder, const tk_options* options, const char* input,
                                const char* output);

TK_API void tk_free(void* data);

/* The last call's result on this encoder. The texts stay valid until its next call. */
TK_API tk_status tk_encoder_status(const tk_encoder* encoder);
TK_API const char* tk_encoder_message(const tk_encoder* encoder);
TK_API const char* tk_encoder_own_message(const tk_encoder* encoder);
TK_API int tk_encoder_errno(const tk_encoder* encoder);
TK_API const char* tk_status_name(tk_status status);

#ifdef __cplusplus
}
#endif

#endif
