#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

namespace {

std::atomic<fault_handler> installed_handler{nullptr};

constexpr size_t alternate_stack_size = size_t(256) << 10;
// A fault this close to the end of the thread's stack is taken as an overflow.
constexpr uintptr_t overflow_margin = uintptr_t(64) << 10;

// Read by the handler, so plain data with constant initialisation.
struct thread_fault_state {
    void *alternate_stack;
    size_t alternate_size;
    uintptr_t stack_low;  // lowest usable address of the thread's stack
    uintptr_t guard_size; // guard pages below it
};
thread_local thread_fault_state fault_state = {nullptr, 0, 0, 0};

// The process's first thread: asking for its attributes reads /proc/self/maps, which
// costs more than the whole rest of start-up. Its stack ends at the top of the mapping
// that holds the environment strings and may grow down to the stack limit below that.
bool record_initial_stack_bounds() {
    if (syscall(SYS_gettid) != getpid()) return false;
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    uintptr_t top = 0;
    for (char **e = environ; e && *e; ++e)
        top = std::max(top, uintptr_t(*e) + std::strlen(*e) + 1);
    // Strings moved off the stack (an environment changed before) tell nothing.
    if (top <= uintptr_t(&limit)) return false;
    uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    top = (top + page - 1) & ~(page - 1);
    if (top < limit.rlim_cur) return false;
    fault_state.stack_low = top - uintptr_t(limit.rlim_cur);
    fault_state.guard_size = page;
    return true;
}

void record_stack_bounds() {
    if (record_initial_stack_bounds()) return;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void *low = nullptr;
    size_t size = 0, guard = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) fault_state.stack_low = uintptr_t(low);
    if (pthread_attr_getguardsize(&attr, &guard) == 0) fault_state.guard_size = guard;
    pthread_attr_destroy(&attr);
}

bool near_stack_end(uintptr_t address) {
    uintptr_t low = fault_state.stack_low;
    if (low == 0) return false;
    uintptr_t bottom = low - fault_state.guard_size - overflow_margin;
    return address >= bottom && address < low + overflow_margin;
}

uint32_t exception_for(int signal_number, const siginfo_t *info) {
    switch (signal_number) {
    case SIGSEGV:
    case SIGBUS:
        return near_stack_end(uintptr_t(info->si_addr)) ? Exception_stack_overflow
                                                        : Exception_access_violation;
    case SIGILL:
        return info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG
                   ? Exception_priv_instruction
                   : Exception_illegal_instruction;
    case SIGFPE:
        switch (info->si_code) {
        case FPE_INTDIV:
            return Exception_int_divide_by_zero;
        case FPE_INTOVF:
            return Exception_int_overflow;
        case FPE_FLTDIV:
            return Exception_flt_divide_by_zero;
        case FPE_FLTOVF:
            return Exception_flt_overflow;
        case FPE_FLTUND:
            return Exception_flt_underflow;
        case FPE_FLTRES:
            return Exception_flt_inexact_result;
        default:
            return Exception_flt_invalid_operation;
        }
    }
    return Exception_access_violation;
}

void add_register(fault_info &info, const char *name, uint64_t value) {
    if (info.register_count < sizeof info.registers / sizeof info.registers[0])
        info.registers[info.register_count++] = {name, value};
}

void fill_registers(fault_info &info, const ucontext_t *uc) {
#if defined(__x86_64__)
    const greg_t *g = uc->uc_mcontext.gregs;
    info.address = uint64_t(g[REG_RIP]);
    constexpr struct {
        const char *name;
        int index;
    } general[] = {
        {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP},    {"rax", REG_RAX}, {"rbx", REG_RBX},
        {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},    {"rdi", REG_RDI}, {"r8", REG_R8},
        {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},    {"r12", REG_R12}, {"r13", REG_R13},
        {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL},
    };
    for (const auto &r : general)
        add_register(info, r.name, uint64_t(g[r.index]));
    // cs, gs and fs share one slot, 16 bits each.
    uint64_t segments = uint64_t(g[REG_CSGSFS]);
    add_register(info, "cs", segments & 0xFFFF);
    add_register(info, "fs", (segments >> 32) & 0xFFFF);
    add_register(info, "gs", (segments >> 16) & 0xFFFF);
    if (uc->uc_mcontext.fpregs) {
        add_register(info, "fcw", uc->uc_mcontext.fpregs->cwd);
        add_register(info, "fsw", uc->uc_mcontext.fpregs->swd);
        add_register(info, "ftw", uc->uc_mcontext.fpregs->ftw);
    }
#elif defined(__aarch64__)
    static constexpr const char *names[] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",
                                            "x8",  "x9",  "x10", "x11", "x12", "x13", "x14", "x15",
                                            "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23",
                                            "x24", "x25", "x26", "x27", "x28", "x29", "x30"};
    const mcontext_t &m = uc->uc_mcontext;
    info.address = m.pc;
    add_register(info, "pc", m.pc);
    add_register(info, "sp", m.sp);
    for (int i = 0; i < 31; ++i)
        add_register(info, names[i], m.regs[i]);
    add_register(info, "pstate", m.pstate);
#else
    (void)uc;
#endif
}

void on_fault(int signal_number, siginfo_t *si, void *context) {
    fault_info info = {};
    info.signal_number = signal_number;
    info.thread_id = uint32_t(syscall(SYS_gettid));
    info.code = exception_for(signal_number, si);
    info.data_address = uint64_t(uintptr_t(si->si_addr));
    fill_registers(info, static_cast<const ucontext_t *>(context));
    fault_handler handler = installed_handler.load();
    if (handler) handler(info);
    // A handler that returns leaves the fault to the system: the default action runs
    // when the instruction faults again.
    signal(signal_number, SIG_DFL);
}

constexpr int fault_signals[] = {SIGSEGV, SIGILL, SIGFPE, SIGBUS};

} // namespace

bool faults_installed() {
    return installed_handler.load() != nullptr;
}

void faults_thread_setup() {
    if (fault_state.alternate_stack) return;
    size_t size = alternate_stack_size;
    long minimum = sysconf(_SC_MINSIGSTKSZ);
    if (minimum > 0 && size < size_t(minimum) * 4) size = size_t(minimum) * 4;
    void *memory =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t ss = {};
    ss.ss_sp = memory;
    ss.ss_size = size;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(memory, size);
        return;
    }
    fault_state.alternate_stack = memory;
    fault_state.alternate_size = size;
    record_stack_bounds();
}

void faults_thread_teardown() {
    if (!fault_state.alternate_stack) return;
    stack_t ss = {};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(fault_state.alternate_stack, fault_state.alternate_size);
    fault_state.alternate_stack = nullptr;
}

void faults_install(fault_handler handler) {
    installed_handler.store(handler);
    faults_thread_setup();
    struct sigaction action = {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int s : fault_signals)
        sigaction(s, &action, nullptr);
}

void faults_thread_init() {
    // Threads the layer did not start give their alternate stack back at their end.
    struct release_at_thread_end {
        ~release_at_thread_end() { faults_thread_teardown(); }
    };
    static thread_local release_at_thread_end release;
    (void)&release;
    faults_thread_setup();
}

} // namespace platform
