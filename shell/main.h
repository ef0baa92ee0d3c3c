// What the start-up (main.cpp) offers: the program entry, the body of main_thread,
// its pieces and the option parser.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "shell/allocate.h"
#include "shell/startup.h"

struct shell_thread;

// The program entry's work; never returns.
[[noreturn]] void shell_main(int argc, char **argv);
uint32_t main_thread_body(void *argument, shell_thread *t);

// Pieces of the start-up, in the order shell_main and main_thread run them.

// The drive mask and the start-up directory, which becomes c:'s initial directory and
// the root record's current-directory table.
void startup_drives();
// Routes the environment's special variables to their setters and the inherited "=X:"
// entries to the root record's directories; nothing is published meanwhile.
void import_environment();
// The defaults of the special variables still unset.
void apply_defaults();
// Gives a thread record its standard handles with one link (FD_links) for each use, so
// a handle serving twice is dropped twice at the thread's end.
void give_std_handles(shell_thread *t, platform::handle in, platform::handle out,
                      platform::handle err);
// main_thread's path hashing before it reads its input: none under -F and -K, and
// nothing at all when the nohashing variable was already assigned.
void hash_path_at_start(shell_thread *t);

// One pass over option words. Stops at the first word that is not an option word
// and after a word holding "-" or "/" as a letter; the remaining words (and, under
// -X, the rest of a C word) are appended to *arguments. The words stay the caller's.
enum option_outcome { Options_ok, Options_help, Options_usage };
option_outcome parse_options(const word *words, option_flags *flags, word **arguments);
