// The printf built-in function's formatter.
#pragma once

#include "shell/proc.h"
#include "shell/value.h"

struct shell_thread;

// Formats the arguments (the first is the format) into an owned text in *result. Null on
// success; otherwise the failure's message (a format text: "%%" shows as "%") and
// *result is null. No arguments give the empty text. `precision` is the default of the
// floating conversions.
const char *format_printf(const value_list *args, int precision, value *result);
