// Console layer: every text the program writes goes through here.
//
// The program's own texts are Shift-JIS byte strings. When the locale's character set
// is UTF-8 they are converted to UTF-8 on the way out, so Japanese shows on a modern
// terminal; in any other locale they are written unchanged. Texts that come from the
// user (file names, environment values) are never converted. Every call reaches the
// terminal at once, so backspaces and carriage returns land where they should.
#pragma once
#include <cstdarg>
#include <string>

// Reads the locale's character set from the environment (LC_ALL, LC_CTYPE, LANG) and
// decides whether to convert.
void console_init();
// Forces the conversion on or off (tests).
void console_set_utf8(bool on);
bool console_utf8();

// Own text, as is (no line feed added).
void con_text(const char* own);
// Own text followed by a line feed (puts).
void con_line(const char* own);
// Own format with numeric or own-text arguments only (printf).
void con_printf(const char* own_format, ...) __attribute__((format(printf, 1, 2)));
// User text (a file name, an environment value): written byte for byte.
void con_user(const char* user);
// One character straight to the console (the thumbnail's small-image mark).
void con_putch(char c);
// Own text on the standard error stream.
void con_err_text(const char* own);
// User or system text (a program name, the system's text for an error) on the standard
// error stream, byte for byte.
void con_err_user(const char* user);

// Converts an own text to what the console shows (UTF-8 or unchanged); for tests.
std::string con_render(const char* own);
// Converts an own text to UTF-8 through the table of the program's own characters, as
// con_render does first; false for a text with a byte or a character the table does not
// know, which con_render then gives to the system's converter.
bool render_own_characters(const char* own, size_t size, std::string& result);
