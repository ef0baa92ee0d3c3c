#include "utilfw/utilfw.h"

#include <cstring>

#include "console/console.h"

namespace {

struct frame_state {
    std::string name = "utility";
    util_program program{"", {}, {}};
    platform::char_tables tables;
    bool tables_built = false;
    std::string switchchars;
    bool switchchars_read = false;
    platform::handle out = platform::invalid_handle;
    platform::handle err = platform::invalid_handle;
};

frame_state &frame() {
    static frame_state f;
    return f;
}

// Tables are built on first use too, so unit tests and early messages have them.
void ensure_tables() {
    frame_state &f = frame();
    if (f.tables_built) return;
    platform::build_char_tables(platform::console_code_page(), &f.tables);
    f.tables_built = true;
}

std::string_view last_component(std::string_view path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

uint32_t error_or(uint32_t fallback) {
    uint32_t e = platform::last_error();
    return e ? e : fallback;
}

std::string with_line_ends(std::string_view text) {
    if (std::string_view(platform::line_end) == "\n") return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '\n')
            out += platform::line_end;
        else
            out += c;
    }
    return out;
}

// Usage lines after a prefix: later lines are indented under the first.
std::string usage_lines(size_t indent) {
    const util_program &p = frame().program;
    std::string out;
    bool first = true;
    for (const char *line : p.usage) {
        if (!first) out.append(indent, ' ');
        out += line;
        out += '\n';
        first = false;
    }
    if (first) out += " [-h-]\n";
    return out;
}

} // namespace

void util_start(int argc, char **argv, const util_program &program) {
    frame_state &f = frame();
    f.program = program;
    ensure_tables();

    std::string name(argc > 0 && argv[0] ? last_component(argv[0]) : std::string_view());
    if (name.empty()) name = "utility";
    for (char &c : name) c = char(f.tables.lower[uint8_t(c)]);
    f.name = name;

    f.err = platform::std_handle(platform::Std_error);
    if (f.err == platform::invalid_handle) platform::process_exit(error_or(platform::Err_invalid_handle));
    f.out = platform::std_handle(platform::Std_output);
    if (f.out == platform::invalid_handle) {
        uint32_t code = error_or(platform::Err_invalid_handle);
        util_fatal(0, ":  Couldn't get the stdout handle.\n");
        platform::process_exit(code);
    }

    // No console is not an error: output then goes plainly to files and pipes.
    con_init();
}

const std::string &util_name() {
    return frame().name;
}

const util_program &util_program_info() {
    return frame().program;
}

const platform::char_tables &util_tables() {
    ensure_tables();
    return frame().tables;
}

platform::handle util_stdout() {
    frame_state &f = frame();
    if (f.out == platform::invalid_handle) f.out = platform::std_handle(platform::Std_output);
    return f.out;
}

platform::handle util_stderr() {
    frame_state &f = frame();
    if (f.err == platform::invalid_handle) f.err = platform::std_handle(platform::Std_error);
    return f.err;
}

platform::handle util_stdin() {
    return platform::std_handle(platform::Std_input);
}

// ---- Options --------------------------------------------------------------------------

const std::string &util_switchchars() {
    frame_state &f = frame();
    if (!f.switchchars_read) {
        std::string value;
        // The layer's default: "-" where every absolute path begins with "/", else "-/".
        f.switchchars = platform::env_get("SWITCHCHARS", &value) ? value : platform::default_switch_chars;
        f.switchchars_read = true;
    }
    return f.switchchars;
}

bool util_is_introducer(char c) {
    return c != '\0' && util_switchchars().find(c) != std::string::npos;
}

int util_scan_options(int argc, char **argv, const util_options &options) {
    const char *letters = options.letters ? options.letters : "";
    const char *value_letters = options.value_letters ? options.value_letters : "";
    int i = 1;
    while (i < argc) {
        const char *word = argv[i];
        if (!word || !word[0]) break;
        bool plus = options.plus_words && word[0] == '+';
        if (!plus && !util_is_introducer(word[0])) break;
        // An introducer alone names standard input to most utilities.
        if (!word[1]) break;

        if (options.on_word) {
            const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
            switch (options.on_word(options.context, word, next)) {
            case Word_taken:
                i += 1;
                continue;
            case Word_taken_next:
                i += next ? 2 : 1;
                continue;
            case Word_bad:
                util_usage_error();
            case Word_letters:
                break;
            }
        }
        if (plus) util_usage_error();

        bool last_word = false;
        bool took_next = false;
        for (const char *p = word + 1; *p; ++p) {
            char c = *p;
            if (util_is_introducer(c)) {
                last_word = true;
                continue;
            }
            if (c == 'h') util_help();
            if (!std::strchr(letters, c)) util_usage_error();
            if (std::strchr(value_letters, c)) {
                const char *value = p + 1;
                if (!*value) {
                    if (i + 1 >= argc || !argv[i + 1]) util_usage_error();
                    value = argv[i + 1];
                    took_next = true;
                }
                if (!options.on_option || !options.on_option(options.context, c, value))
                    util_usage_error();
                break;
            }
            if (!options.on_option || !options.on_option(options.context, c, nullptr))
                util_usage_error();
        }
        i += took_next ? 2 : 1;
        if (last_word) break;
    }
    return i;
}

// ---- Help and usage -------------------------------------------------------------------

std::string util_help_text() {
    const frame_state &f = frame();
    std::string text = "\n        ";
    text += f.program.title ? f.program.title : "";
    text += util_release;
    text += "\n\nUsage:  ";
    text += f.name;
    text += usage_lines(std::strlen("Usage:  ") + f.name.size());
    for (const char *paragraph : f.program.help) text += paragraph;
    return text;
}

std::string util_usage_text() {
    const frame_state &f = frame();
    std::string text = f.name;
    text += ":  Incorrect usage.\nCorrect usage is:  ";
    text += f.name;
    text += usage_lines(std::strlen("Correct usage is:  ") + f.name.size());
    text += "(Use the -h option for help.)\n";
    return text;
}

void util_help() {
    util_write_text(util_stdout(), util_help_text());
    util_exit(Exit_help);
}

void util_usage_error() {
    util_write_text(util_stderr(), util_usage_text());
    util_exit(Exit_usage);
}

// ---- Messages -------------------------------------------------------------------------

void util_fatal(uint32_t code, std::string_view message) {
    std::string text = frame().name;
    text += message;
    util_write_text(util_stderr(), text);
    if (code) util_exit(code);
}

std::string util_cut_name(std::string_view name) {
    if (name.size() <= util_name_limit) return std::string(name);
    std::string cut(name.substr(0, util_name_limit));
    cut += "...";
    return cut;
}

void util_file_message(uint32_t code, const util_message_pair &message, std::string_view name) {
    std::string text = message.before ? message.before : "";
    text += util_cut_name(name);
    text += message.after ? message.after : "";
    util_fatal(code, text);
}

void util_error_text(std::string_view text) {
    util_write_text(util_stderr(), text);
}

// ---- Output ---------------------------------------------------------------------------

uint32_t util_write(platform::handle h, const char *text, size_t length) {
    if (h == platform::invalid_handle) return platform::Err_invalid_handle;
    size_t written = 0;
    return con_write(h, text, length, &written);
}

uint32_t util_write(platform::handle h, std::string_view text) {
    return util_write(h, text.data(), text.size());
}

uint32_t util_write_text(platform::handle h, std::string_view text) {
    if (std::string_view(platform::line_end) == "\n") return util_write(h, text);
    return util_write(h, with_line_ends(text));
}

void util_exit(uint32_t code) {
    platform::process_exit(code);
}
