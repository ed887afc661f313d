// COM segment: comment file or user name, and the parameter record.
#pragma once
#include <string>

// The parameter string of -i (without CR LF), built from `settings`.
std::string parameter_string();
class OutputStream;
void write_comment_segment(OutputStream& out);

// The library's comment bytes, null in the program: with -c set, the comment's content
// is these bytes instead of the comment file's.
extern const std::string* comment_from_memory;
