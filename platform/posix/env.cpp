#include <cstring>
#include <mutex>
#include <unistd.h>

#include "platform/posix/internal.h"

extern char **environ;

namespace platform {

namespace {

// setenv and getenv race with other threads, so the layer keeps its own copy of the
// environment, taken once from the process's at first use.
struct environment_table {
    std::mutex lock;
    std::vector<std::string> strings; // "NAME=value", in start-up order
};

environment_table &table() {
    static environment_table *t = [] {
        auto *e = new environment_table;
        for (char **p = environ; p && *p; ++p)
            e->strings.emplace_back(*p);
        return e;
    }();
    return *t;
}

// A name may begin with "=" (the per-drive entries "=D:"), so the separator is the
// first "=" after the first character.
size_t name_length(const std::string &s) {
    size_t eq = s.find('=', 1);
    return eq == std::string::npos ? s.size() : eq;
}

std::vector<std::string>::iterator find(std::vector<std::string> &strings, const char *name) {
    size_t length = strlen(name);
    for (auto it = strings.begin(); it != strings.end(); ++it)
        if (name_length(*it) == length && it->compare(0, length, name) == 0) return it;
    return strings.end();
}

} // namespace

std::vector<std::string> env_strings() {
    environment_table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.strings;
}

bool env_get(const char *name, std::string *value) {
    environment_table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = find(t.strings, name);
    if (it == t.strings.end()) {
        set_last_error(Err_env_var_not_found);
        return false;
    }
    if (value) *value = it->size() > strlen(name) ? it->substr(strlen(name) + 1) : std::string();
    return true;
}

bool env_set(const char *name, const char *value) {
    if (!name || !*name || strchr(name + 1, '=')) {
        set_last_error(Err_invalid_parameter);
        return false;
    }
    environment_table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = find(t.strings, name);
    if (!value) {
        if (it != t.strings.end()) t.strings.erase(it);
        return true;
    }
    std::string entry = std::string(name) + "=" + value;
    if (it != t.strings.end())
        *it = std::move(entry);
    else
        t.strings.push_back(std::move(entry));
    return true;
}

std::string env_child_block() {
    environment_table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    std::string block;
    for (const std::string &s : t.strings) {
        block += s;
        block += '\0';
    }
    block += '\0';
    return block;
}

} // namespace platform
