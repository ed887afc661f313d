// Placeholder until the letter-case lookup lands.
#include "file_names.h"

#include <climits>

std::string resolve_name_case(const std::string& formed) { return formed; }
bool name_fits(const std::string& name) { return name.size() < PATH_MAX; }
