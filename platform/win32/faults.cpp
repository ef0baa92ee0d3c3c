#include <atomic>

#include "platform/win32/internal.h"

namespace platform {

namespace {

std::atomic<fault_handler> installed{nullptr};

// Room left below a stack overflow so the handler can still run on that thread.
constexpr ULONG overflow_reserve = 64 * 1024;

bool is_fault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return true;
    default:
        return code >= EXCEPTION_FLT_DENORMAL_OPERAND && code <= EXCEPTION_FLT_UNDERFLOW;
    }
}

// The signal a POSIX system would have sent, for reports that show one.
int signal_for(DWORD code) {
    switch (code) {
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION: return 4;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW: return 8;
    case EXCEPTION_DATATYPE_MISALIGNMENT: return 7;
    default: return code >= EXCEPTION_FLT_DENORMAL_OPERAND && code <= EXCEPTION_FLT_UNDERFLOW ? 8 : 11;
    }
}

void add(fault_info &f, const char *name, uint64_t value) {
    if (f.register_count < sizeof f.registers / sizeof f.registers[0])
        f.registers[f.register_count++] = fault_register{name, value};
}

// The report of the fault being handled: kept off the faulting stack, which may be all
// but used up. One fault is reported; a second thread faulting meanwhile waits.
fault_info report;
std::atomic<bool> reporting{false};
std::atomic<DWORD> reporter{0};

DWORD WINAPI report_main(void *) {
    reporter.store(GetCurrentThreadId());
    installed.load()(report);
    return 0;
}

LONG WINAPI fault_filter(EXCEPTION_POINTERS *e) {
    fault_handler handler = installed.load();
    const EXCEPTION_RECORD *r = e->ExceptionRecord;
    if (!handler || !is_fault(r->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
    // A fault inside the handler itself ends the process as the system would.
    if (reporter.load() == GetCurrentThreadId()) return EXCEPTION_CONTINUE_SEARCH;
    while (reporting.exchange(true))
        Sleep(INFINITE);
    reporter.store(GetCurrentThreadId());
    fault_info &f = report;
    f = fault_info{};
    f.code = r->ExceptionCode;
    f.thread_id = GetCurrentThreadId();
    f.address = uint64_t(reinterpret_cast<uintptr_t>(r->ExceptionAddress));
    if ((f.code == EXCEPTION_ACCESS_VIOLATION || f.code == EXCEPTION_IN_PAGE_ERROR) &&
        r->NumberParameters >= 2)
        f.data_address = uint64_t(r->ExceptionInformation[1]);
    f.signal_number = signal_for(r->ExceptionCode);
#if defined(__x86_64__)
    const CONTEXT *c = e->ContextRecord;
    add(f, "rip", c->Rip);
    add(f, "rsp", c->Rsp);
    add(f, "rbp", c->Rbp);
    add(f, "rax", c->Rax);
    add(f, "rbx", c->Rbx);
    add(f, "rcx", c->Rcx);
    add(f, "rdx", c->Rdx);
    add(f, "rsi", c->Rsi);
    add(f, "rdi", c->Rdi);
    add(f, "r8", c->R8);
    add(f, "r9", c->R9);
    add(f, "r10", c->R10);
    add(f, "r11", c->R11);
    add(f, "r12", c->R12);
    add(f, "r13", c->R13);
    add(f, "r14", c->R14);
    add(f, "r15", c->R15);
    add(f, "eflags", c->EFlags);
    add(f, "cs", c->SegCs);
    add(f, "fs", c->SegFs);
    add(f, "gs", c->SegGs);
    add(f, "fcw", c->FltSave.ControlWord);
    add(f, "fsw", c->FltSave.StatusWord);
    add(f, "ftw", c->FltSave.TagWord);
#endif
    // Little stack is left after an overflow: the handler runs on a thread of its own.
    if (f.code == EXCEPTION_STACK_OVERFLOW) {
        HANDLE t = CreateThread(nullptr, 1 << 20, report_main, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                nullptr);
        if (t) WaitForSingleObject(t, INFINITE);
    } else {
        handler(f);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// A stack overflow is taken first: the unhandled-exception filter may never run for one.
LONG WINAPI overflow_first(EXCEPTION_POINTERS *e) {
    if (e->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
    return fault_filter(e);
}

} // namespace

void faults_install(fault_handler handler) {
    static std::atomic<bool> vectored{false};
    installed.store(handler);
    SetUnhandledExceptionFilter(fault_filter);
    if (!vectored.exchange(true)) AddVectoredExceptionHandler(1, overflow_first);
    faults_thread_init();
}

void faults_thread_init() {
    ULONG reserve = overflow_reserve;
    SetThreadStackGuarantee(&reserve);
}

} // namespace platform
