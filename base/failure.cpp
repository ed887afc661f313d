/*
 * Builds a disk failure's detail text from its subject and std::strerror.
 */
#include "base/failure.h"

#include <cstring>

std::string disk_failure_detail(const EncodeFailure& failure) {
    return (failure.subject.empty() ? "" : " " + failure.subject) + ": " + std::strerror(failure.error);
}
