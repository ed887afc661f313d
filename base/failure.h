// How an encode fails. The encoding code never ends the process: a failure it meets is
// thrown as an EncodeFailure to the caller that started the work, which decides what
// the user sees (the console program prints it and leaves through its exit path).
#pragma once
#include <cerrno>
#include <string>
#include <utility>

struct EncodeFailure {
    enum class Kind {
        Disk,     // a file operation failed: `error` is its errno, `subject` what it was about
        Refusal,  // the program refuses the work: `message`, its own text
        Notice,   // the work could not be done: `message`, a plain line rather than an error
        Stop,     // the user stopped the run
    };
    Kind kind = Kind::Refusal;
    int error = 0;
    std::string subject;
    std::string message;
    // A stop taken at the scan, while the progress bar is open: the console ends its line.
    bool ends_bar = false;
};

// What the console shows of a disk failure after its prefix: " " and the subject when
// there is one, then ": " and the system's text for its errno.
std::string disk_failure_detail(const EncodeFailure& failure);

// After a failed file operation, with errno telling what it met.
[[noreturn]] inline void throw_disk_failure(std::string subject = {}) {
    const int error = errno;
    throw EncodeFailure{EncodeFailure::Kind::Disk, error, std::move(subject), {}, false};
}

[[noreturn]] inline void throw_refusal(std::string message) {
    throw EncodeFailure{EncodeFailure::Kind::Refusal, 0, {}, std::move(message), false};
}

[[noreturn]] inline void throw_notice(std::string message) {
    throw EncodeFailure{EncodeFailure::Kind::Notice, 0, {}, std::move(message), false};
}

[[noreturn]] inline void throw_stop(bool ends_bar = false) {
    throw EncodeFailure{EncodeFailure::Kind::Stop, 0, {}, {}, ends_bar};
}

// Clean-up after a failure: runs `step`, and a failure it meets goes unreported.
template <class Step>
void ignoring_failure(Step step) {
    try {
        step();
    } catch (const EncodeFailure&) {
    }
}
