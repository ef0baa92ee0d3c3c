// The history hooks while no history list is kept: every reference fails.
#include "shell/history.h"

#include "shell/source.h"
#include "shell/threads.h"

bool history_enabled(src *s) { return s->t && s->t->history_references; }

bool history_reference(src *s) {
    syntax_error(s, "Didn't recognize the history reference.");
    return false;
}

bool quick_substitution(src *s) {
    syntax_error(s, "No previous searches have been done.  Referring to a previous search "
                    "string isn't meaningful.");
    return false;
}

void record_statement(src *, word *) {}

void echo_history_line(src *s, word *line) {
    if (!s->t)
        return;
    for (word *w = line; w; w = w->next) {
        if (w->length == 1 && w->string[0] == '\n')
            break;
        if (w != line)
            platform::handle_write_all(s->t->std_out, " ", 1);
        platform::handle_write_all(s->t->std_out, w->string, w->length);
    }
    platform::handle_write_all(s->t->std_out, platform::line_end, platform::line_end_length);
}
