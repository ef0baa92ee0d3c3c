// The statement loop.
#include "shell/eval1.h"

#include "shell/main.h"
#include "shell/parse.h"
#include "shell/source.h"
#include "shell/threads.h"

namespace {

// A reserved word that ends a block where no block is open.
void stray_word(src *s, const token *t) {
    switch (t->code) {
    case A_case:
    case A_default:
        syntax_error(s, "The 'case' and 'default' reserved words can only be used inside a "
                        "'switch' structure.");
        break;
    case A_else:
        syntax_error(s, "The 'else' reserved word can only be used inside an 'if' statement.");
        break;
    case A_end:
        syntax_error(s, "The 'end' reserved word can only be used to end a list of statements "
                        "inside an 'if', 'switch', 'foreach', 'for', 'while', 'repeat' or 'proc' "
                        "structure.");
        break;
    case A_until:
        syntax_error(s, "The 'until' reserved word can only be used inside a 'repeat' structure.");
        break;
    default:
        syntax_error(s, "'%s' cannot be the beginning of a statement.", token_text(t));
        break;
    }
}

bool has_exit(const stmt *list) {
    for (const stmt *n = list; n; n = n->next)
        if (node_kind_of(n) == N_exit) return true;
    return false;
}

} // namespace

bool interpret(shell_thread *t, src *s) {
    parse_init();
    bool parse_only = startup.options.no_execution;
    s->prompt_needed = 1;
    for (;;) {
        if (interrupted(t)) return parse_only;
        t->garbled = 0;
        stmt *list = parse_input_statement(s);
        if (!list && !t->garbled) {
            set_level(s, L_tokens);
            token *next = peek_token(s);
            if (!next) break; // the end of the input
            stray_word(s, next);
        }
        if (t->garbled) {
            free_statement_list(list);
            // A script stops at its first error unless errors are ignored; the
            // interactive loop and a syntax check go on with the next line.
            if (!parse_only && !t->ignoreerrors && !t->interactive) return false;
            resume_after_discard(s);
            t->garbled = 0;
            t->error_reported = 0;
            continue;
        }
        // Running statements is the evaluator's; until it exists they are only parsed.
        bool stop = parse_only && has_exit(list);
        free_statement_list(list);
        t->error_reported = 0;
        if (stop) break;
    }
    return true;
}
