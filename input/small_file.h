// Reading a small file whole (a size descriptor, a comment file), with a bound, from
// whatever the name is: a regular file, a FIFO fed without end, a file in /proc whose
// size says 0.
#pragma once
#include <cstddef>
#include <string>

enum class SmallFileRead {
    Read,     // `bytes` holds the file's first bytes, at most the limit
    Failed,   // it could not be opened or read; errno says why
    Stopped,  // a stop request interrupted the wait for its bytes
};

// Reads up to `limit` bytes of the file, to its end or to the limit, whichever comes
// first. A wait interrupted by a signal goes on, unless the user asked to stop.
// `events` tell of stop requests.
class RunEvents;
SmallFileRead read_small_file(const std::string& name, size_t limit, std::string& bytes, RunEvents& events);
