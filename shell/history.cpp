// The history hooks while no history list is kept: there is never an event to
// refer to, so every reference and quick substitution fails.
#include "shell/history.h"

#include "shell/source.h"
#include "shell/threads.h"

bool history_enabled(src *s) {
    return s->t && s->t->history_references;
}

bool history_reference(src *s) {
    syntax_error(s, "Didn't recognize the history reference.");
    return false;
}

bool quick_substitution(src *s) {
    // The old text runs to the next quick-substitution character; an empty one
    // would refer to a previous search, and there has been none.
    char quick = quick_char(), esc = escape_char();
    bool old_text = false;
    for (;;) {
        int c = next_char(s);
        if (c == '\n' || c == EndOfInput) {
            unread_char(s, c);
            break;
        }
        if (c == quick) break;
        if (c == esc) {
            int n = next_char(s);
            if (n == '\n' || n == EndOfInput) {
                unread_char(s, n);
                break;
            }
        }
        old_text = true;
    }
    if (!old_text)
        syntax_error(s, "No previous searches have been done.  Referring to a previous search "
                        "string isn't meaningful.");
    else
        syntax_error(s, "The search/replace on the history reference failed to hit anything.");
    return false;
}

void record_statement(src *, word *) {}

void echo_history_line(src *s, word *line) {
    if (!s->t) return;
    for (word *w = line; w; w = w->next) {
        if (w->length == 1 && w->string[0] == '\n') break;
        if (w != line) platform::handle_write_all(s->t->std_out, " ", 1);
        platform::handle_write_all(s->t->std_out, w->string, w->length);
    }
    platform::handle_write_all(s->t->std_out, platform::line_end, platform::line_end_length);
}
