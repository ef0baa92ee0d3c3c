// Case folding through the process's character tables.
#pragma once

#include <cstdint>

#include "shell/startup.h"

// The process's character tables (upper/lower/type), built at start-up.
inline uint8_t to_upper(uint8_t c) {
    return startup.tables.upper[c];
}
inline uint8_t to_lower(uint8_t c) {
    return startup.tables.lower[c];
}
