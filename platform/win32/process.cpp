#include <algorithm>
#include <cstring>
#include "platform/win32/internal.h"

#include <tlhelp32.h>

namespace platform {

namespace {

// The child's block sorted by name, case ignored, as the system expects it.
std::string sorted_block(const char *block) {
    std::vector<std::string> strings;
    for (const char *p = block; *p; p += std::strlen(p) + 1)
        strings.emplace_back(p);
    auto name_of = [](const std::string &s) {
        size_t eq = s.find('=', 1);
        return s.substr(0, eq == std::string::npos ? s.size() : eq);
    };
    std::stable_sort(strings.begin(), strings.end(), [&](const std::string &a, const std::string &b) {
        return _stricmp(name_of(a).c_str(), name_of(b).c_str()) < 0;
    });
    std::string out;
    for (const std::string &s : strings) {
        out += s;
        out += '\0';
    }
    if (strings.empty()) out += '\0';
    out += '\0';
    return out;
}

// An inheritable duplicate of one standard handle, for this start only.
HANDLE inheritable(handle h, bool output) {
    handle_slot s;
    if (h == invalid_handle || !handle_lookup(h, &s)) return nullptr;
    HANDLE self = GetCurrentProcess(), copy = nullptr;
    if (!DuplicateHandle(self, output ? s.out : s.in, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

struct attribute_list {
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    std::vector<char> storage;
    bool ready = false;
    ~attribute_list() {
        if (ready) DeleteProcThreadAttributeList(list);
    }
};

} // namespace

bool process_start(const process_start_info &info, object **process, uint32_t *process_id) {
    HANDLE std_handles[3] = {inheritable(info.std_in, false), inheritable(info.std_out, true),
                             inheritable(info.std_err, true)};
    // The child inherits exactly these three and nothing else the shell has open.
    HANDLE listed[3];
    size_t count = 0;
    for (HANDLE h : std_handles)
        if (h) listed[count++] = h;
    auto close_copies = [&] {
        for (HANDLE h : std_handles)
            if (h) CloseHandle(h);
    };

    attribute_list attributes;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.storage.resize(size);
    attributes.list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.storage.data());
    if (!InitializeProcThreadAttributeList(attributes.list, 1, 0, &size)) {
        set_system_error();
        close_copies();
        return false;
    }
    attributes.ready = true;
    if (count && !UpdateProcThreadAttribute(attributes.list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                            listed, count * sizeof(HANDLE), nullptr, nullptr)) {
        set_system_error();
        close_copies();
        return false;
    }

    STARTUPINFOEXA si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = std_handles[0];
    si.StartupInfo.hStdOutput = std_handles[1];
    si.StartupInfo.hStdError = std_handles[2];
    si.lpAttributeList = attributes.list;

    std::string command = info.command_line ? info.command_line : "";
    std::vector<char> mutable_command(command.begin(), command.end());
    mutable_command.push_back('\0');
    std::string application = native_path(info.application);
    std::string directory = info.directory ? native_path(info.directory) : std::string();
    std::string environment = info.environment ? sorted_block(info.environment) : env_child_block();

    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | (info.own_group ? CREATE_NEW_PROCESS_GROUP : 0);
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessA(application.c_str(), mutable_command.data(), nullptr, nullptr,
                             count != 0, flags, environment.data(),
                             info.directory ? directory.c_str() : nullptr, &si.StartupInfo, &pi);
    DWORD e = GetLastError();
    close_copies();
    if (!ok) {
        set_system_error(e);
        return false;
    }
    CloseHandle(pi.hThread);
    object *p = object_new(Kind_process, pi.hProcess);
    p->process_id = pi.dwProcessId;
    *process = p;
    if (process_id) *process_id = pi.dwProcessId;
    return true;
}

bool process_exit_code(object *process, uint32_t *code) {
    DWORD c;
    if (!process || !GetExitCodeProcess(process->h, &c)) {
        set_system_error(process ? GetLastError() : ERROR_INVALID_HANDLE);
        return false;
    }
    *code = c;
    return true;
}

bool process_terminate(object *process, uint32_t code) {
    if (!process || !TerminateProcess(process->h, code)) {
        set_system_error(process ? GetLastError() : ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

bool process_break(object *process) {
    if (!process) {
        set_last_error(Err_invalid_handle);
        return false;
    }
    return process_break_id(process->process_id ? process->process_id : GetProcessId(process->h));
}

bool process_break_id(uint32_t process_id) {
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process_id)) {
        set_system_error();
        return false;
    }
    return true;
}

object *process_open(uint32_t process_id) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                           FALSE, process_id);
    if (!h) {
        DWORD e = GetLastError();
        set_last_error(e == ERROR_INVALID_PARAMETER ? Err_no_such_process : map_system_error(e));
        return nullptr;
    }
    object *p = object_new(Kind_process, h);
    p->process_id = process_id;
    return p;
}

bool system_processes(std::vector<system_process> *out) {
    out->clear();
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) {
        set_system_error();
        return false;
    }
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    FILETIME now_ft;
    GetSystemTimeAsFileTime(&now_ft);
    uint64_t now = (uint64_t(now_ft.dwHighDateTime) << 32) | now_ft.dwLowDateTime;
    for (BOOL more = Process32First(snap, &entry); more; more = Process32Next(snap, &entry)) {
        system_process p{};
        p.process_id = entry.th32ProcessID;
        p.name = entry.szExeFile;
        p.priority = entry.pcPriClassBase;
        if (HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)) {
            FILETIME created, ended, kernel, user;
            if (GetProcessTimes(h, &created, &ended, &kernel, &user)) {
                auto u64 = [](const FILETIME &f) {
                    return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime;
                };
                uint64_t start = u64(created);
                p.elapsed_ms = now > start ? (now - start) / 10000 : 0;
                p.user_ms = u64(user) / 10000;
                p.processor_ms = p.user_ms + u64(kernel) / 10000;
            }
            CloseHandle(h);
        }
        out->push_back(std::move(p));
    }
    CloseHandle(snap);
    std::sort(out->begin(), out->end(),
              [](const system_process &a, const system_process &b) { return a.process_id < b.process_id; });
    return true;
}

void process_exit(uint32_t code) {
    console_restore();
    fflush(nullptr);
    ExitProcess(code);
}

// The status the system gives a process that a Ctrl-C ended.
void process_exit_interrupted() {
    console_restore();
    fflush(nullptr);
    ExitProcess(0xC000013Au);
}

} // namespace platform
