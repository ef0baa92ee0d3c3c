// The shell's own exit codes and the status of an interrupted command.
#pragma once

#include <cstdint>

inline constexpr uint32_t Exit_help = 65280;
inline constexpr uint32_t Exit_usage = 65281;
inline constexpr uint32_t Exit_crash = 65282;
inline constexpr uint32_t Exit_init_failed = 65284;
inline constexpr uint32_t Status_interrupted = 995;
