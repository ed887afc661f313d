#!/usr/bin/env python3
"""Writes the message tables of README.md and the DIAGNOSTICS section of man/tk.1.

The Japanese texts come from base/messages.h, the bytes the program is built with,
turned into what a UTF-8 terminal shows by iconv's CP932 table (the one the program's
console uses); the English notes come from scripts/message_notes.py. Only the parts
between the BEGIN/END marker lines of the two files are written.

  scripts/gen_message_docs.py           rewrite the generated parts
  scripts/gen_message_docs.py --check   change nothing; exit 1 with the reasons when a
                                        message lacks its note or a file is out of date
"""
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "scripts"))
import message_notes as notes  # noqa: E402

HEADER = ROOT / "base" / "messages.h"
README = ROOT / "README.md"
MANPAGE = ROOT / "man" / "tk.1"
SOURCE_DIRS = ["base", "input", "output", "codec", "jpeg", "app", "api", "tools"]

README_BEGIN = "<!-- BEGIN messages: written by scripts/gen_message_docs.py; edit scripts/message_notes.py -->"
README_END = "<!-- END messages -->"
MAN_BEGIN = '.\\" BEGIN messages: written by scripts/gen_message_docs.py; edit scripts/message_notes.py'
MAN_END = '.\\" END messages'

HOW_TO = ("add an entry for it to scripts/message_notes.py (how: the comment at its top), "
          "then run scripts/gen_message_docs.py")

LITERAL = re.compile(r'^inline constexpr char (\w+)\[\] = "((?:[^"\\]|\\.)*)";$')


def c_literal_bytes(body: str) -> bytes:
    """The bytes of a C string literal's body (the escapes gen_messages.py writes)."""
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("ascii")
            i += 1
            continue
        nxt = body[i + 1]
        if nxt in "01234567":
            j = i + 1
            while j < len(body) and j < i + 4 and body[j] in "01234567":
                j += 1
            out.append(int(body[i + 1:j], 8))
            i = j
            continue
        out += {"n": b"\n", "r": b"\r", "t": b"\t", '"': b'"', "\\": b"\\"}[nxt]
        i += 2
    return bytes(out)


def terminal_text(raw: bytes) -> str:
    """What a UTF-8 terminal shows for the program's own bytes."""
    done = subprocess.run(["iconv", "-f", "CP932", "-t", "UTF-8"], input=raw,
                          capture_output=True, check=True)
    return done.stdout.decode("utf-8")


def read_messages() -> dict:
    messages = {}
    for line in HEADER.read_text(encoding="utf-8").splitlines():
        m = LITERAL.match(line)
        if m:
            messages[m.group(1)] = terminal_text(c_literal_bytes(m.group(2)))
    return messages


def placeholder(text: str) -> str:
    """A printf conversion is shown as N; line feeds and carriage returns are dropped."""
    text = re.sub(r"%[0-9]*[dc]", "N", text)
    return text.replace("\n", "").replace("\r", "")


def shown_text(template: str, messages: dict) -> str:
    text = re.sub(r"\{(k\w+)\}", lambda m: placeholder(messages[m.group(1)]), template)
    return re.sub(r"  +", " ", text).strip()


def expanded(note: dict, messages: dict) -> dict:
    """The note with the messages named in its prose fields written out."""
    return {key: (re.sub(r"\{(k\w+)\}", lambda m: shown_text(m.group(0), messages), value)
                  if key in ("meaning", "when", "action") else value)
            for key, value in note.items()}


def problems_with_notes(messages: dict) -> list:
    problems = []
    for name, text in messages.items():
        if name not in notes.NOTES:
            problems.append(f'message {name} ("{placeholder(text).strip()}") has no English '
                            f"explanation: {HOW_TO}.")
    for name, note in notes.NOTES.items():
        if name not in messages:
            problems.append(f"scripts/message_notes.py explains {name}, which base/messages.h "
                            "no longer has: remove or rename that entry.")
            continue
        if note["kind"] == notes.PART:
            used = any(f"{{{name}}}" in n.get("shown", "") for n in notes.NOTES.values())
            if not used:
                problems.append(f"{name} is a part() but no entry's `shown` uses {{{name}}}.")
            continue
        if f"{{{name}}}" not in note["shown"]:
            problems.append(f"the `shown` of {name} does not contain {{{name}}}.")
    every_note = list(notes.NOTES.items()) + [(e["shown"], e) for e in notes.EXTRA_LINES]
    for label, note in every_note:
        for field in ("shown", "meaning", "when", "action"):
            for ref in re.findall(r"\{(k\w+)\}", note.get(field, "")):
                if ref not in messages:
                    problems.append(f"the `{field}` of {label} names {{{ref}}}, which is not a message.")
    sources = "".join(p.read_text(encoding="utf-8", errors="replace")
                      for d in SOURCE_DIRS for p in sorted((ROOT / d).glob("*.cpp")))
    for extra in notes.EXTRA_LINES:
        if extra["source"] not in sources:
            problems.append(f"EXTRA_LINES of scripts/message_notes.py: the line \"{extra['shown']}\" "
                            f"is printed by no source any more ({extra['source']} not found): "
                            "update or remove it.")
    return problems


def rows(messages: dict, kind: str) -> list:
    """(shown, note) of every row of one kind in the notes' order, extra lines before or
    after them."""
    extra = [e for e in notes.EXTRA_LINES if e["kind"] == kind]
    result = ([(e["shown"], e) for e in extra if e.get("first")] +
              [(shown_text(n["shown"], messages), n) for n in notes.NOTES.values() if n["kind"] == kind] +
              [(e["shown"], e) for e in extra if not e.get("first")])
    return [(shown, expanded(note, messages)) for shown, note in result]


# --- README.md ---

def md_cell(text: str) -> str:
    return text.replace("|", "\\|")


def md_code(text: str) -> str:
    return "`" + md_cell(text) + "`"


def readme_block(messages: dict) -> str:
    out = [README_BEGIN, "", "#### Errors", "",
           "The run ends with the exit status shown; no output file is left, and an existing "
           "file of the output name keeps its contents (a device or pipe keeps what was "
           "written into it). PROGRAM is the converter's name.", "",
           "| Message | Meaning | When | What to do | Exit |", "|---|---|---|---|---|"]
    for shown, n in rows(messages, notes.ERROR):
        out.append(f"| {md_code(shown)} | {md_cell(n['meaning'])} | {md_cell(n['when'])} | "
                   f"{md_cell(n['action'])} | {n['exit']} |")
    out += ["", "#### Lines of a run", "",
            "These only report; the run goes on. Each option is echoed on its own line.", "",
            "| Message | Meaning | When |", "|---|---|---|"]
    for shown, n in rows(messages, notes.LINE):
        out.append(f"| {md_code(shown)} | {md_cell(n['meaning'])} | {md_cell(n['when'])} |")
    out += ["", "#### The usage screen", "",
            "Shown by `tk` without arguments (exit status 1); N stands for the default value.", "",
            "| Message | Meaning |", "|---|---|"]
    for shown, n in rows(messages, notes.USAGE):
        out.append(f"| {md_code(shown)} | {md_cell(n['meaning'])} |")
    out += ["", README_END]
    return "\n".join(out)


# --- man/tk.1 ---

def roff_text(text: str) -> str:
    """Prose: `code` in bold with real minus signs; a link to a README section names the
    manual page's section of that title."""
    text = re.sub(r"\[([^\]]+)\]\(#[^)]*\)", lambda m: "`" + m.group(1).upper() + "`", text)
    text = text.replace("\\", "\\e")
    text = re.sub(r"`([^`]*)`", lambda m: "\\fB" + m.group(1).replace("-", "\\-") + "\\fR", text)
    return text


def roff_literal(text: str) -> str:
    """Text set as it is, in bold: backslashes and minus signs escaped."""
    return "\\fB" + text.replace("\\", "\\e").replace("-", "\\-") + "\\fR"


def roff_line(text: str) -> str:
    """Input lines for text: one sentence a line, as roff wants, none starting with a
    control character."""
    sentences = re.split(r"(?<=\.) (?=[A-Z])", text)
    return "\n".join("\\&" + t if t[:1] in (".", "'") else t for t in sentences)


def man_block(messages: dict) -> str:
    out = [MAN_BEGIN, ".SS Errors",
           "The run ends with the exit status given; no output file is left, and an existing "
           "file of the output name keeps its contents (a device or pipe keeps what was "
           "written into it).",
           "PROGRAM is the converter's name."]
    for shown, n in rows(messages, notes.ERROR):
        out += [".TP", roff_line(roff_literal(shown)),
                roff_line(roff_text(n["meaning"])), roff_line(roff_text(n["when"])),
                roff_line("What to do: " + roff_text(n["action"])),
                f"Exit status {n['exit']}."]
    out += [".SS Lines of a run", "These only report; the run goes on."]
    for shown, n in rows(messages, notes.LINE):
        out += [".TP", roff_line(roff_literal(shown)),
                roff_line(roff_text(n["meaning"]) + " (" + roff_text(n["when"]).rstrip(".") + ".)")]
    out += [".SS The usage screen",
            "Shown by \\fBtk\\fR without arguments (exit status 1); N stands for the default value."]
    for shown, n in rows(messages, notes.USAGE):
        out += [".TP", roff_line(roff_literal(shown)),
                roff_line(roff_text(n["meaning"]))]
    out.append(MAN_END)
    return "\n".join(out)


def replace_block(path: pathlib.Path, begin: str, end: str, block: str):
    """The file's text with the block between its marker lines replaced, or None when
    the markers are missing."""
    text = path.read_text(encoding="utf-8")
    start = text.find(begin)
    stop = text.find(end, start + 1) if start >= 0 else -1
    if start < 0 or stop < 0:
        return text, None
    return text, text[:start] + block + text[stop + len(end):]


def main() -> int:
    check = sys.argv[1:] == ["--check"]
    messages = read_messages()
    if not messages:
        print(f"no messages found in {HEADER}", file=sys.stderr)
        return 1
    problems = problems_with_notes(messages)
    if problems:
        for p in problems:
            print("message docs: " + p, file=sys.stderr)
        return 1
    stale = []
    for path, begin, end, block in ((README, README_BEGIN, README_END, readme_block(messages)),
                                    (MANPAGE, MAN_BEGIN, MAN_END, man_block(messages))):
        old, new = replace_block(path, begin, end, block)
        rel = path.relative_to(ROOT)
        if new is None:
            print(f"message docs: {rel} lacks the marker lines {begin!r} and {end!r}", file=sys.stderr)
            return 1
        # Every message must be found in the file, whatever the generator did.
        for name, text in messages.items():
            piece = placeholder(text).strip()
            if path is MANPAGE:
                piece = piece.replace("\\", "\\e").replace("-", "\\-")
            if piece and re.sub(r"  +", " ", piece) not in new:
                print(f"message docs: {name} does not appear in {rel}", file=sys.stderr)
                return 1
        if new != old:
            if check:
                stale.append(str(rel))
            else:
                path.write_text(new, encoding="utf-8")
                print(f"wrote {rel}")
    if stale:
        print("message docs: out of date: " + ", ".join(stale) +
              "; run scripts/gen_message_docs.py and commit the result", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
