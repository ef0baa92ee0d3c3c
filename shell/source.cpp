// Input sources, reading levels and the lexer.
#include "shell/source.h"

lexer_characters lexer_chars;
void set_escape_char(char c) { lexer_chars.escape.store(static_cast<unsigned char>(c)); }
void set_history_chars(char h, char q) {
    lexer_chars.history.store(static_cast<unsigned char>(h));
    lexer_chars.quick.store(static_cast<unsigned char>(q));
}
bseg *new_segment() { return nullptr; }
void segment_append(bseg **, char) {}
void segment_append_text(bseg **, const char *, uint32_t) {}
uint32_t segments_length(const bseg *) { return 0; }
char *segments_flatten(const bseg *, uint32_t *) { return nullptr; }
void free_segments(bseg *) {}
token *new_word_token(word *) { return nullptr; }
token *new_atom_token(const atom *) { return nullptr; }
void free_token(token *) {}
word *token_to_word(token *) { return nullptr; }
void source_init() {}
void src_init(src *, shell_thread *) {}
void src_close(src *) {}
void push_source(src *) {}
bool pop_source(src *) { return false; }
s_type handle_kind(platform::handle, bool) { return s_file; }
void open_handle_source(src *, platform::handle) {}
void open_handle_source(src *, platform::handle, s_type) {}
void open_text_source(src *, platform::handle) {}
void open_string_source(src *, const char *, uint32_t) {}
void open_string_source(src *, const char *) {}
void take_string_source(src *, char *, uint32_t) {}
void open_segments_source(src *, bseg *) {}
void open_words_source(src *, word *, read_level) {}
read_level set_level(src *, read_level l) { return l; }
int peek_char(src *) { return EndOfInput; }
int next_char(src *) { return EndOfInput; }
void unread_char(src *, int) {}
word *peek_word(src *) { return nullptr; }
word *next_word(src *) { return nullptr; }
void drop_word(src *) {}
void unread_word(src *, word *) {}
token *peek_token(src *) { return nullptr; }
token *next_token(src *) { return nullptr; }
void drop_token(src *) {}
void unread_token(src *, token *) {}
word *read_statement_line(src *) { return nullptr; }
word *read_raw_line(src *) { return nullptr; }
void discard_input(src *) {}
void resume_after_discard(src *) {}
void show_prompt(src *) {}
void note_console_output(const char *, size_t) {}
int console_column() { return 0; }
void set_console_line_reader(console_line_reader) {}
console_line_reader get_console_line_reader() { return nullptr; }
const char *skip_quoted(const char *p, const char *) { return p; }
const char *skip_reference(const char *p, const char *) { return p; }
const char *skip_brackets(const char *p, const char *) { return p; }
const char *skip_editing_ops(const char *p, const char *) { return p; }
uint32_t classify_word(const char *, uint32_t) { return 0; }
word *make_word(const char *, uint32_t) { return nullptr; }
