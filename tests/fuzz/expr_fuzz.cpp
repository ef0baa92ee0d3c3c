// Expressions from arbitrary text: parsed as @ would parse them and evaluated, in both
// dialects. Trees that would run commands ({ command }) are only parsed. The shell's own
// heap counters must come back to where they were after each input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "shell/allocate.h"
#include "shell/atoms.h"
#include "shell/eval1.h"
#include "shell/evalexpr.h"
#include "shell/parse.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "shell/variable.h"

namespace {

shell_thread *thread() {
    static shell_thread *t = [] {
        heapstats = true;
        atoms_init();
        heap_init();
        threads_init();
        parse_init();
        eval_init();
        variables_init();
        shell_thread *r = copy_thread_record(&root_thread);
        r->interrupt = platform::event_create(true, false);
        r->std_in = platform::invalid_handle;
        r->std_out = r->std_err =
            platform::file_open("/dev/null", platform::Access_write, platform::Open_existing);
        r->ignoreerrors = 1;
        return r;
    }();
    return t;
}

// True when the tree holds no command and names no variable but i, f and s.
bool harmless(const expr *e, shell_thread *t, int depth = 0) {
    if (!e) return true;
    if (depth > 5000) return false;
    uint32_t type = e->type;
    // A backquoted command in a word would run it; a substitution could read input.
    if (is_word(e)) {
        const word *w = expr_word(e);
        return !word_text(w) || (std::memchr(word_text(w), '`', w->length) == nullptr &&
                                 std::memchr(word_text(w), '$', w->length) == nullptr);
    }
    if (type == N_group) return false;
    if (type == T_variable_ref) {
        auto *r = expr_cast<variable_ref>(e);
        // Only the three prepared variables, so an assignment never creates one.
        bool known = r->length == 1 && (r->name[0] == 'i' || r->name[0] == 'f' || r->name[0] == 's');
        if (r->kind != Ref_call && r->kind != Ref_call1 && !known) return false;
        if (r->kind == Ref_element || r->kind == Ref_call1) return harmless(r->object, t, depth + 1);
        if (r->kind == Ref_call)
            for (const argument *a = r->arguments; a; a = a->next)
                if (!harmless(a->expr, t, depth + 1)) return false;
        return true;
    }
    int arity = type == E_match || type == E_nomatch ? 1 : expression_arity(type);
    auto *n = expr_cast<op_node>(e);
    return (arity < 1 || harmless(n->op1, t, depth + 1)) &&
           (arity < 2 || harmless(n->op2, t, depth + 1)) &&
           (arity < 3 || harmless(n->op3, t, depth + 1));
}

void run_once(shell_thread *t, std::string_view text, bool unix_dialect) {
    t->unix_dialect = unix_dialect;
    t->garbled = t->error_reported = 0;
    src s;
    src_init(&s, t);
    s.unix_dialect = unix_dialect;
    open_string_source(&s, text.data(), uint32_t(text.size()));
    expr *e = parse_expression(&s);
    if (e && !t->garbled && harmless(e, t)) {
        value v;
        if (evaluate(e, t, &v)) value_release(&v);
    }
    free_object(e);
    src_close(&s);
    free_text(t->flow_label);
    t->flow_label = nullptr;
    t->flow = Flow_none;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 14) return 0;
    shell_thread *t = thread();
    std::string_view input(reinterpret_cast<const char *>(data), size);
    // Variables the inputs may use, set before the counters are read.
    set_integer(t, "i", 1, 7);
    set_float(t, "f", 1, 2.5);
    set_string(t, "s", 1, "abc", 3, false, false);
    uint32_t count0, bytes0;
    heap_statistics(&count0, &bytes0);
    for (bool unix_dialect : {false, true})
        run_once(t, input, unix_dialect);
    // Assignments may create or change variables: put them back before comparing.
    set_integer(t, "i", 1, 7);
    set_float(t, "f", 1, 2.5);
    set_string(t, "s", 1, "abc", 3, false, false);
    uint32_t count1, bytes1;
    heap_statistics(&count1, &bytes1);
    if (count1 != count0 || bytes1 != bytes0) {
        std::fprintf(stderr, "heap leak: %d blocks, %d bytes left behind\n", int(count1 - count0),
                     int(bytes1 - bytes0));
        std::abort();
    }
    return 0;
}
