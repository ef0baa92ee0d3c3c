#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

namespace {

int open_pidfd(pid_t pid) {
    return int(syscall(SYS_pidfd_open, pid, 0));
}

int send_signal(object *p, int signal_number) {
    return int(syscall(SYS_pidfd_send_signal, p->fd, signal_number, nullptr, 0));
}

uint32_t status_code(const siginfo_t &si) {
    if (si.si_code == CLD_EXITED) return uint32_t(si.si_status);
    return 128 + uint32_t(si.si_status);
}

// Collects the child's status if it has ended; the caller holds p->lock.
void try_reap(object *p) {
    if (p->reaped) return;
    siginfo_t si = {};
    int r;
    do {
        r = waitid(P_PIDFD, id_t(p->fd), &si, WEXITED | WNOHANG);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // Someone else reaped it; its status is lost.
        if (errno == ECHILD) {
            p->reaped = true;
            p->exit_code = 0;
        }
        return;
    }
    if (si.si_pid == 0) return;
    p->reaped = true;
    p->exit_code = status_code(si);
}

// Children closed while still running, kept until they end so none stays a zombie.
// Never destroyed: threads may still close processes while the program exits.
std::mutex orphans_lock;
std::vector<object *> &orphans = *new std::vector<object *>;

void reap_orphans() {
    std::lock_guard<std::mutex> guard(orphans_lock);
    for (size_t i = 0; i < orphans.size();) {
        object *p = orphans[i];
        bool done;
        {
            std::lock_guard<std::mutex> pg(p->lock);
            try_reap(p);
            done = p->reaped;
        }
        if (done) {
            object_release(p);
            orphans[i] = orphans.back();
            orphans.pop_back();
        } else {
            ++i;
        }
    }
}

// Every signal the shell may block, ignore or catch starts at its default in a child.
sigset_t default_signals() {
    sigset_t set;
    sigfillset(&set);
    sigdelset(&set, SIGKILL);
    sigdelset(&set, SIGSTOP);
    return set;
}

std::vector<std::string> block_strings(const char *block) {
    std::vector<std::string> strings;
    for (const char *p = block; *p; p += strings.back().size() + 1)
        strings.emplace_back(p);
    return strings;
}

} // namespace

void process_object_close(object *p) {
    bool done;
    {
        std::lock_guard<std::mutex> guard(p->lock);
        try_reap(p);
        done = p->reaped;
    }
    if (done) {
        object_release(p);
    } else {
        std::lock_guard<std::mutex> guard(orphans_lock);
        orphans.push_back(p);
    }
    reap_orphans();
}

bool process_start(const process_start_info &info, object **process, uint32_t *process_id) {
    if (process) *process = nullptr;
    reap_orphans();
    std::string application;
    if (info.application && !resolve_path(info.application, &application)) return false;
    std::vector<std::string> args = split_command_line(info.command_line ? info.command_line : "");
    if (args.empty() && info.application) args.push_back(info.application);
    if (args.empty()) {
        set_last_error(Err_invalid_parameter);
        return false;
    }
    if (!info.application) application = host_path(args[0].c_str());
    std::string directory;
    if (info.directory && !resolve_path(info.directory, &directory)) return false;

    std::vector<std::string> environment =
        block_strings(info.environment ? info.environment : env_child_block().c_str());
    std::vector<char *> argv, envp;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Copies above 2 make the dup2s independent of which standard handle is which.
    handle given[3] = {info.std_in, info.std_out, info.std_err};
    int copies[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        if (given[i] < 0) continue;
        copies[i] = fcntl(given[i], F_DUPFD_CLOEXEC, 3);
        if (copies[i] < 0) {
            // A child never runs with a handle other than the one it was given.
            set_errno_error();
            for (int c : copies)
                if (c >= 0) close(c);
            return false;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < 3; ++i) {
        if (copies[i] >= 0)
            posix_spawn_file_actions_adddup2(&actions, copies[i], i);
        else
            posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY,
                                             0);
    }
    // Descriptors the shell inherited without close-on-exec stay behind too.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t empty, defaults = default_signals();
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (info.own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = 0;
    int e = posix_spawn(&pid, application.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    for (int c : copies)
        if (c >= 0) close(c);
    if (e != 0) {
        struct stat st;
        if (!directory.empty() && (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            set_last_error(Err_directory);
        else if (e == EAGAIN)
            set_last_error(Err_not_enough_memory);
        else
            set_path_error(e, application);
        return false;
    }

    int fd = fd_above_std(open_pidfd(pid));
    if (fd < 0) {
        set_errno_error();
        // Without a pidfd nobody could wait for it; end it rather than leak it.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }
    object *p = object_new(Kind_process, fd);
    p->pid = pid;
    p->own_group = info.own_group;
    if (process_id) *process_id = uint32_t(pid);
    if (process)
        *process = p;
    else
        process_object_close(p);
    return true;
}

bool process_exit_code(object *process, uint32_t *code) {
    if (!process || process->kind != Kind_process) {
        set_last_error(Err_invalid_handle);
        return false;
    }
    std::lock_guard<std::mutex> guard(process->lock);
    try_reap(process);
    *code = process->reaped ? process->exit_code : still_active;
    return true;
}

bool process_terminate(object *process, uint32_t) {
    if (!process || process->kind != Kind_process) {
        set_last_error(Err_invalid_handle);
        return false;
    }
    std::lock_guard<std::mutex> guard(process->lock);
    if (process->reaped) return true;
    if (send_signal(process, SIGKILL) != 0 && errno != ESRCH) {
        set_errno_error();
        return false;
    }
    return true;
}

bool process_break(object *process) {
    if (!process || process->kind != Kind_process) {
        set_last_error(Err_invalid_handle);
        return false;
    }
    std::lock_guard<std::mutex> guard(process->lock);
    if (process->reaped) return true;
    // Not yet reaped, so the pid (and its group's id) still belong to this child.
    pid_t group = getpgid(process->pid);
    int r = group > 0 && group != getpgrp() ? kill(-group, SIGTERM) : send_signal(process, SIGTERM);
    if (r != 0 && errno != ESRCH) {
        set_errno_error();
        return false;
    }
    return true;
}

void process_exit(uint32_t code) {
    console_restore();
    fflush(nullptr);
    _exit(int(code));
}

} // namespace platform
