// COM segment: comment file or user name, and the parameter record.
#pragma once
#include <string>

struct EncoderSettings;
class OutputStream;

// The parameter string of -i (without CR LF), built from `settings`.
std::string parameter_string(const EncoderSettings& settings);
class RunEvents;
void write_comment_segment(OutputStream& out, const EncoderSettings& settings, RunEvents& events);
