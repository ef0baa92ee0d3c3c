// State the threads module's files share (threads, interrupts, shared_handles); no
// other module includes it.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace threads_detail {

// Taken for a thread's interrupt state (irqmask, pending interrupt), after the
// thread-list lock.
extern platform::critical_section interrupt_lock;
// The keyboard reader's hand-over of one key; created by threads_init.
extern platform::object *keyboard_request, *keyboard_result, *keyboard_ack;
extern platform::object *never_set; // what the keyboard waits on without a console

// Unbuffered writes for the messages of the keyboard reader and the line reader.
void write_text(platform::handle h, const char *text, size_t length);
void write_line(platform::handle h, const char *text);

} // namespace threads_detail
