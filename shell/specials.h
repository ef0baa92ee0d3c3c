// The special environment variables, what depends on them and their setters (the
// setters live with the start-up, main.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "shell/allocate.h"

struct shell_thread;

// The special environment variables and what depends on them, under one lock.
struct special_settings {
    platform::critical_section lock;
    std::string comspec, shell, home, path, cdpath, prompt1, prompt2, wextitle;
    std::string batch_processor; // command processor for .cmd and .bat files
    bool comspec_set = false, shell_set = false, home_set = false, path_set = false,
         cdpath_set = false, prompt1_set = false, prompt2_set = false, wextitle_set = false;
    word *prompt1_parsed = nullptr, *prompt2_parsed = nullptr, *wextitle_parsed = nullptr;
    word *cdpath_list = nullptr;
    size_t home_last_slash = 0;
};
extern special_settings specials;

// Setters of the special variables: `take` says the caller hands over `value`
// (a heap text); result true on success.
bool set_comspec(const char *value, bool take, shell_thread *t);
bool set_shell(const char *value, bool take, shell_thread *t);
bool set_home(const char *value, bool take, shell_thread *t);
bool set_path(const char *value, bool take, shell_thread *t);
bool set_cdpath(const char *value, bool take, shell_thread *t);
enum prompt_kind { Prompt1 = 1, Prompt2 = 2, Title = 3 };
bool set_prompt_or_title(prompt_kind which, const char *value, bool take, shell_thread *t);

// Finds a file (not a directory) named `name` in the path directories, trying "name.exe"
// too when the name has no ".", and gives its full path to `setter`. A name with a path
// part is taken as it stands. True when found.
using special_setter = bool (*)(const char *value, bool take, shell_thread *t);
bool search_along_path(shell_thread *t, const char *name, uint32_t length, special_setter setter);
