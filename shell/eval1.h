// The statement loop: reads input statements from a source and runs them.
#pragma once

struct shell_thread;
struct src;

// Reads and runs input statements until the input ends. With -n statements are
// only parsed. False when the loop stopped because a statement was garbled (and
// errors are not ignored) or the thread was interrupted.
bool interpret(shell_thread *t, src *s);
