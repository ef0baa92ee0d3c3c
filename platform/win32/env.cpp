#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/win32/internal.h"

namespace platform {

namespace {

// The layer keeps its own copy, taken once at first use, so threads read and change it
// under one lock.
struct environment_table {
    std::mutex lock;
    std::vector<std::string> strings; // "NAME=value", in start-up order
};

environment_table &table() {
    static environment_table *t = [] {
        auto *e = new environment_table;
        char *block = GetEnvironmentStringsA();
        for (const char *p = block; p && *p; p += std::strlen(p) + 1)
            e->strings.emplace_back(p);
        if (block) FreeEnvironmentStringsA(block);
        return e;
    }();
    return *t;
}

// A name may begin with "=" (the per-drive entries "=D:").
size_t name_length(const std::string &s) {
    size_t eq = s.find('=', 1);
    return eq == std::string::npos ? s.size() : eq;
}

// Names are the same whatever their case, as the system treats them.
std::vector<std::string>::iterator find(std::vector<std::string> &strings, const char *name) {
    size_t length = std::strlen(name);
    for (auto it = strings.begin(); it != strings.end(); ++it)
        if (name_length(*it) == length && _strnicmp(it->c_str(), name, length) == 0) return it;
    return strings.end();
}

int compare_names(const std::string &a, const std::string &b) {
    size_t la = name_length(a), lb = name_length(b);
    int c = _strnicmp(a.c_str(), b.c_str(), std::min(la, lb));
    return c != 0 ? c : (la < lb ? -1 : la > lb ? 1 : 0);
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
    *value = it->substr(name_length(*it) + 1);
    return true;
}

bool env_set(const char *name, const char *value) {
    if (!name || !*name || std::strchr(name + 1, '=')) {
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

// The system expects a child's block sorted by name, case ignored.
std::string env_child_block() {
    std::vector<std::string> strings = env_strings();
    std::stable_sort(strings.begin(), strings.end(),
                     [](const std::string &a, const std::string &b) { return compare_names(a, b) < 0; });
    std::string block;
    for (const std::string &s : strings) {
        block += s;
        block += '\0';
    }
    if (strings.empty()) block += '\0';
    block += '\0';
    return block;
}

} // namespace platform
