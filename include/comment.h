// COM segment: comment file or user name, and the parameter record.
#pragma once
#include <string>

// The parameter string of -i (without CR LF), built from `settings`.
std::string parameter_string();
void write_comment_segment();
