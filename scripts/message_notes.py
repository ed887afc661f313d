"""What every message of tk means, in English: the one place to explain a message.

scripts/gen_message_docs.py joins these notes with the program's own texts (read from
base/messages.h, so the Japanese shown is always the compiled one) and writes the
message tables of README.md and the DIAGNOSTICS section of man/tk.1. The test
`message_docs` fails when a message of base/messages.h has no note here, when a note
names a message that no longer exists, or when README.md or man/tk.1 is out of date.

To explain a new message kMsgSomething:
  1. add an entry "kMsgSomething": error(...) (or line(...), usage(...)) below, in the
     order the reader should meet it;
  2. run scripts/gen_message_docs.py, which rewrites the generated parts of README.md
     and man/tk.1;
  3. commit the three files.

Fields: `shown` is how the message appears, built from message names in braces (an
error from fatal_error is shown after its "[TKｴﾗｰ] " prefix); `meaning` translates it;
`when` says what makes the program print it; `action` what the user can do; `exit` the
exit status of the run. A message that only ever appears inside another one's `shown`
is a part(). Text in backquotes is set as code (a command, a file name, an option); a
message name in braces in any field stands for that message's text.

English lines that are not in base/messages.h are listed in EXTRA_LINES; each
names a piece of its text (`source`) that must occur in the program's sources, so a
line that was changed or removed there is noticed.
"""

ERROR = "error"
LINE = "line"
USAGE = "usage"
PART = "part"


def error(shown, meaning, when, action, exit=1):
    return dict(kind=ERROR, shown=shown, meaning=meaning, when=when, action=action, exit=exit)


def line(shown, meaning, when):
    return dict(kind=LINE, shown=shown, meaning=meaning, when=when)


def usage(shown, meaning):
    return dict(kind=USAGE, shown=shown, meaning=meaning)


def part(meaning):
    return dict(kind=PART, meaning=meaning)


NOTES = {
    # --- Errors: the run ends with exit status 1, no output file is left. ---
    "kErrorPrefix": part("“TK error”: the start of every message of a refused run that is "
                         "printed through the program's error path."),
    "kMsgBadOption": error(
        "{kErrorPrefix}{kMsgBadOption}",
        "Bad option.",
        "An option is malformed; the message follows the echo of that option. A lone "
        "`-`, unknown letters, `-s` other than 1, 2 or 4, `-q` without a number in 1..100, `-p` "
        "followed by a number outside 1..255 (so `-p0` too) or by more than three "
        "characters, `-na` misspelt, a flag with something after it (`-2x`).",
        "Correct the option (see [Options](#options)); `-p` alone picks the "
        "preview width automatically."),
    "kMsgDuplicateName": error(
        "{kErrorPrefix}{kMsgDuplicateName}",
        "File name given twice.",
        "A third name on the command line (only the input and the output are taken), "
        "often a file name with a space that was not quoted or a glob that matched "
        "several files.",
        "Give one input and at most one output; quote names with spaces; encode "
        "several files one run each (see [Encoding many files](#encoding-many-files))."),
    "kMsgNoInputName": error(
        "{kMsgNoInputName}",
        "Please give the name of the file to process.",
        "Options were given but no file name.",
        "Add the input file name."),
    "kMsgFileNotFound": error(
        "{kMsgFileNotFound}",
        "The file given was not found.",
        "Neither the input as completed (`NAME.RGB` for a name without an extension) "
        "nor its `.Q0` form exists.",
        "Check the name and the folder; a name without an extension means `.RGB`."),
    "kMsgNameTooLong": error(
        "{kErrorPrefix}{kMsgNameTooLong}",
        "File name too long.",
        "A name is longer than the system's path limit (4095 bytes) or its last part "
        "longer than 255 bytes, also once the program has added `.RGB`, `.Q0`, `.jpg` "
        "or `.doc`. Nothing has been touched yet.",
        "Use a shorter name, or change into the folder first."),
    "kMsgNotEncodable": error(
        "{kErrorPrefix}{kMsgNotEncodable}",
        "Not a file that can be encoded.",
        "No image size was found: no readable `.FAL` (`F_ALL(V1.00)` and four numbers) "
        "or `.IPR` (four numbers) beside the input, or their width or height is outside "
        "1..32767, and the input is not an `.RZP` file with a valid header.",
        "Write a `.FAL` or `.IPR` side file with the image's width and height next to "
        "the input (see [Input files](#input-files)), or convert the image from TIFF, "
        "Netpbm or BMP."),
    "kMsgNoPixelRows": error(
        "{kErrorPrefix}{kMsgNoPixelRows}",
        "The input file holds not even one row of image data.",
        "The pixel data is shorter than the first row its size calls for: an empty "
        "file, an `.RZP` that is only its header, a converter that wrote only a header, "
        "a pipe closed before a row came. Refused before the output is opened.",
        "Check the input and the width its side file gives."),
    "kMsgInputChanged": error(
        "{kErrorPrefix}{kMsgInputChanged}",
        "The input file was changed while it was processed.",
        "With `-2`: the input's size or modification time changed between the two "
        "passes, or the second pass read pixels other than the ones the first counted "
        "for the Huffman tables (a symbol those tables have no code for). The output is "
        "not written.",
        "Leave the input alone while `tk` runs (write it completely first, or encode a "
        "copy), then run again."),
    "kMsgOutputIsInput": error(
        "{kErrorPrefix}{kMsgOutputIsInput}",
        "The output file is the same as an input file.",
        "The output names a file the run reads: the input, its `.FAL`/`.IPR` side file "
        "or the comment file (also through a link or another spelling of the path).",
        "Name another output file."),
    "kMsgConverterFailed": error(
        "{kMsgConverterFailed}",
        "The given plug-in cannot be started.",
        "A `.TIF`, `.P2` or `.BMP` input needs a converter program, and it is not on "
        "`PATH`, could not be started, failed, or was killed. A line on the standard "
        "error before it says why (see the converter lines below).",
        "Put the folder of `TIFCONV.EXE`, `P2CONV.EXE` and `BMPCONV.EXE` on `PATH`; "
        "for a failure, read the converter's line: usually the file is damaged or of "
        "an unsupported kind."),
    "kMsgTmpTooLong": error(
        "{kErrorPrefix}{kMsgTmpTooLong}",
        "The TMP path name is too long.",
        "`TMP` is so long that the converter's temporary file inside a folder under it "
        "would pass the path limit.",
        "Set `TMP` to a shorter folder name, or unset it (the current folder is used)."),
    "kMsgNoInputMemory": error(
        "{kErrorPrefix}{kMsgNoInputMemory}",
        "Not enough memory for the input area.",
        "The buffer for 16 rows of the image could not be allocated (a very wide image "
        "on a machine short of memory, or a memory limit set with `ulimit -v`).",
        "Free memory or raise the limit."),
    "kMsgThumbnailAlloc": error(
        "{kErrorPrefix}{kMsgThumbnailAlloc}",
        "The preview image cannot be made.",
        "With `-p`, the memory for the thumbnail's rows could not be allocated.",
        "Free memory, or encode without `-p`."),
    "kMsgThumbnailTooBig": error(
        "{kErrorPrefix}{kMsgThumbnailTooBig}",
        "The preview image size exceeds 25 KB (= N bytes).",
        "With `-p`, the thumbnail (3 bytes a pixel) would hold more than 25600 bytes, "
        "the most its header field may carry; N is its size in bytes. `-p100` on a "
        "square image does this; `-p` alone never does (it makes the thumbnail smaller "
        "until it fits).",
        "Give a smaller width, or `-p` alone: the thumbnail fits when its width times its "
        "height is at most 8533 pixels, so `-p92` at most for a square image, less for a "
        "tall one."),
    "kMsgCommentBuffer": error(
        "{kErrorPrefix}{kMsgCommentBuffer}",
        "The read buffer for the comment file cannot be had.",
        "With `-c`, the comment file holds 32768 bytes or more.",
        "Use a comment file of at most 2050 bytes."),
    "kMsgCommentTooLong": error(
        "{kErrorPrefix}{kMsgCommentTooLong}",
        "The comment may be at most 2050 bytes long.",
        "With `-c`, the comment file (without a final Ctrl-Z byte), together with the "
        "option record of `-i`, is longer than 2050 bytes.",
        "Shorten the comment file (or leave out `-i`)."),
    "kDiskErrorPrefix": error(
        "{kDiskErrorPrefix}: REASON",
        "Disk error, printed on the standard error with the system's reason; when `TMP` "
        "is at fault its value stands before the colon (`TMP=/no/such: No such file or "
        "directory`).",
        "A system call on a file failed: the input cannot be opened or read (`No data "
        "available`: the input ends inside a row, shorter than its size says), the "
        "output folder is missing or not writable, the disk is full, a file-size limit "
        "was reached, the output is a socket, or `TMP` is missing or not a folder.",
        "Act on the reason: check the input's size against its side file, the output "
        "folder and its permissions, free space, `TMP`."),

    # --- Lines of a normal run (standard output). ---
    "kEchoOptions": line("{kEchoOptions}", "Options:",
                         "Heads the echo of the options, before the first one."),
    "kEchoSampling": line("{kEchoSampling}",
                          "Luminance/chrominance sampling ratio (1/2/4) = N.", "`-sN`"),
    "kEchoQuality": line("{kEchoQuality}", "Quality (1..100) = N.", "`-qN`"),
    "kEchoTwoPass": line("{kEchoTwoPass}", "Two-pass optimised Huffman code generation.",
                         "`-2`"),
    "kEchoRestart": line("{kEchoRestart}", "Restart markers written (one per row of blocks).",
                         "`-r`"),
    "kEchoComment": line(
        "{kEchoComment}{kEchoCommentNameOpen}NAME{kEchoCommentNameClose}",
        "Comment file embedded: file name “NAME” (the name part only when one was given).",
        "`-c` or `-cNAME`"),
    "kEchoCommentNameOpen": part("“ : file name「”: the start of the name of `-cNAME`."),
    "kEchoCommentNameClose": part("“」”: the end of the name of `-cNAME`."),
    "kEchoMonochrome": line("{kEchoMonochrome}", "Monochrome conversion.", "`-b`"),
    "kEchoParameters": line("{kEchoParameters}",
                            "Parameter settings embedded (in the COM segment).", "`-i`"),
    "kEchoPreviewWidth": line("{kEchoPreviewWidth}",
                              "Preview image embedded, adjusted to about N pixels wide.", "`-pN`"),
    "kEchoPreviewAuto": line("{kEchoPreviewAuto}",
                             "Preview image embedded, width adjusted automatically.", "`-p`"),
    "kEchoNoUpper": line("{kEchoNoUpper}",
                         "Automatic upper-casing of the output name suppressed.", "`-na`"),

    # --- The usage screen (tk without arguments; exit status 1). ---
    "kUsageLine": usage("{kUsageLine}",
                        "Usage: tk {opt} name1[.rgb] {opt} [name2[.jpg]] {opt}"),
    "kUsageOpt": usage("{kUsageOpt}", "{opt} = zero or more options"),
    "kUsageSampling": usage("{kUsageSampling}",
                            "Options: -sN luminance/chrominance sampling ratio (N=1/2/4, "
                            "default=N)"),
    "kUsageQuality": usage("{kUsageQuality}", "-qN quality (N=1..100, default=N)"),
    "kUsageTwoPass": usage("{kUsageTwoPass}", "-2 two-pass optimised Huffman code generation"),
    "kUsageRestart": usage("{kUsageRestart}", "-r restart markers (per row of blocks)"),
    "kUsageComment": usage("{kUsageComment}",
                           "-c[name] comment file to insert (default name 'name1.doc')"),
    "kUsageMonochrome": usage("{kUsageMonochrome}", "-b monochrome conversion"),
    "kUsageParameters": usage("{kUsageParameters}", "-i embed the parameter settings"),
    "kUsagePreview": usage("{kUsagePreview}",
                           "-pN embed a preview image (N=0..255, default=N); `-p0` is "
                           "refused, `-p` alone is the automatic width"),
    "kUsagePreviewNote": usage("{kUsagePreviewNote}",
                               "*N is the reference width of the preview image (0=auto)"),
    "kUsageNoUpper": usage("{kUsageNoUpper}",
                           "-na suppress the automatic upper-casing of the output name"),
    "kUsageSearching": usage("{kUsageSearching}",
                             "..searching for RZP plug-ins (shown while `PATH` is searched, "
                             "then blanked)"),
    "kUsageInstalled": usage("{kUsageInstalled}", "RZP plug-in modules are installed"),
    "kUsageDirectSuffix": usage("{kUsageDirectPrefix}TIF/P2/BMP{kUsageDirectSuffix}",
                                "TIF/P2/BMP files can be encoded directly (the converters "
                                "found on `PATH`)"),
    "kUsageDirectPrefix": part("The indentation before the list of converters found."),
    "kUsageEscape": usage("{kUsageEscape}", "Stop the run: [ESC]"),
}

# English lines of tk that are not in base/messages.h. A line marked first=True is
# listed before the notes of its kind, the others after them.
EXTRA_LINES = [
    dict(kind=LINE, first=True, shown="TK v1.2 : a JPEG encoder for raw 24-bit RGB images",
         source='"    TK v1.2 : a JPEG encoder for raw 24-bit RGB images"',
         meaning="The banner, between two rules, with the program's version.",
         when="First, in every run."),
    dict(kind=ERROR, shown="PROGRAM: not found on PATH", source='"not found on PATH"',
         meaning="The converter for the input's extension is in no folder of `PATH`.",
         when="Before `{kMsgConverterFailed}`.",
         action="Add the folder holding the converters to `PATH`.", exit=1),
    dict(kind=ERROR, shown="PROGRAM: ended by signal N (NAME)", source='"ended by signal "',
         meaning="The converter was killed by a signal.",
         when="Before `{kMsgConverterFailed}`: it crashed or was killed "
              "from outside (an out-of-memory kill, for instance).",
         action="Check the input file; try the converter by hand (see tk-converters(1)).",
         exit=1),
    dict(kind=ERROR, shown="PROGRAM: FILE: REASON", source='"%s: %s: %s\\n"',
         meaning="The converter's own report: it could not read FILE (for instance "
                 "`BMPCONV.EXE: photo.bmp: file too short for a BMP header`) or write "
                 "its `.RZP` file.",
         when="Before `{kMsgConverterFailed}`.",
         action="Act on the reason; a damaged or unsupported file cannot be converted.",
         exit=1),
    dict(kind=LINE, shown="Input File : NAME (+.fal)", source='"Input File       : "',
         meaning="The file read, and the side file that gave its size (`(+.fal)`, "
                 "`(+.ipr)`, or nothing for an `.RZP` file).",
         when="After the options; for a converted image NAME is the converter's file."),
    dict(kind=LINE, shown="Image Size : W x H", source='"Image Size       : %d x %d',
         meaning="The image's width and height in pixels.", when="After the input's name."),
    dict(kind=LINE, shown="Output File : NAME", source='"Output File      : "',
         meaning="The name the output will have.", when="Before the output is opened."),
    dict(kind=LINE, shown="CommentFile : NAME", source='"CommentFile      : "',
         meaning="The comment file put into the COM segment.", when="`-c`"),
    dict(kind=LINE, shown="Comment : TK_USER", source='"  Comment        : %s',
         meaning="The COM segment records the user name from this variable (`TK_USER` or "
                 "`USER`); the name itself is not shown.",
         when="Without `-c`, when `TK_USER` or `USER` is set."),
    dict(kind=LINE, shown="Thumbnail size : W x H", source='"Thumbnail size   : %d x %d',
         meaning="The preview thumbnail's size in pixels.", when="`-p`"),
    dict(kind=LINE, shown="Make Thumbnail", source='"Make Thumbnail "',
         meaning="The thumbnail is being made; a progress bar follows.", when="`-p`"),
    dict(kind=LINE, shown="pass 1 / pass 2", source='"pass 1 "',
         meaning="The counting pass and the writing pass, each with its progress bar.",
         when="`-2`"),
    dict(kind=LINE, shown="0% .................... 100%", source='"0% .................... 100%"',
         meaning="The progress bar: marks fill it as the rows are encoded (on a very small "
                 "image, dots and spaces instead).",
         when="While encoding."),
    dict(kind=LINE, shown="Delete", source='"\\nDelete  "',
         meaning="The unfinished output was deleted.",
         when="A run that fails or is stopped after the output was opened; an existing "
              "file of the output name is left as it was."),
    dict(kind=LINE, shown="complete.", source='"\\ncomplete."',
         meaning="The output file is complete.", when="At the end of a successful run."),
    dict(kind=LINE, shown="Encode time : HH:MM:SS", source='"Encode time      : ',
         meaning="How long the run took, in whole seconds.", when="Last, after a successful run."),
]
