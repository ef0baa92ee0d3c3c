#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

using namespace platform;

namespace {

// Reports the fault on standard error and ends the process, as a crash report would.
void report_and_exit(const fault_info &info) {
    char text[256];
    const char *first = info.register_count ? info.registers[0].name : "none";
    bool address_is_first = info.register_count && info.registers[0].value == info.address;
    int n = snprintf(text, sizeof text, "code=%08X first=%s address_ok=%d thread_ok=%d\n",
                     unsigned(info.code), first, int(address_is_first), int(info.thread_id != 0));
    handle_write_all(std_handle(Std_error), text, size_t(n));
    std::_Exit(3);
}

void returning_handler(const fault_info &) {}

#if defined(__x86_64__)
const char *const first_register = "rip";
#elif defined(__aarch64__)
const char *const first_register = "pc";
#else
const char *const first_register = "none";
#endif

std::string expected(const char *code) {
    return std::string("code=") + code + " first=" + first_register + " address_ok=1 thread_ok=1";
}

void touch_bad_address() {
    // The address comes through a volatile so the compiler cannot see it is bad.
    volatile uintptr_t address = 16;
    volatile int *p = reinterpret_cast<volatile int *>(address);
    *p = 1;
}

int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = char(depth);
    return depth < (1 << 30) ? recurse(depth + 1) + frame[0] : 0;
}

void overflow_thread(void *) {
    recurse(0);
}

void overflow_on_a_thread() {
    object *t = thread_start(overflow_thread, nullptr, 0, nullptr);
    wait_one(t, infinite);
}

} // namespace

TEST(FaultsDeathTest, AccessViolation) {
    EXPECT_EXIT(
        {
            faults_install(report_and_exit);
            touch_bad_address();
        },
        ::testing::ExitedWithCode(3), expected("C0000005"));
}

TEST(FaultsDeathTest, StackOverflowOnALayerThread) {
    EXPECT_EXIT(
        {
            faults_install(report_and_exit);
            overflow_on_a_thread();
        },
        ::testing::ExitedWithCode(3), "code=C00000FD");
}

TEST(FaultsDeathTest, HandlerThatReturnsLeavesTheDefault) {
    EXPECT_EXIT(
        {
            faults_install(returning_handler);
            touch_bad_address();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

#if defined(__x86_64__)
namespace {

void divide_by_zero() {
    unsigned a = 1, d = 0, r;
    asm volatile("xorl %%edx, %%edx\n\tdivl %2" : "=a"(r) : "a"(a), "r"(d) : "edx");
    (void)r;
}

void float_divide_by_zero() {
    unsigned mxcsr;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    mxcsr &= ~(1u << 9); // unmask divide by zero
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
    volatile double zero = 0.0, one = 1.0;
    volatile double result = one / zero;
    (void)result;
}

} // namespace

TEST(FaultsDeathTest, IllegalInstruction) {
    EXPECT_EXIT(
        {
            faults_install(report_and_exit);
            asm volatile("ud2");
        },
        ::testing::ExitedWithCode(3), expected("C000001D"));
}

TEST(FaultsDeathTest, IntegerDivideByZero) {
    EXPECT_EXIT(
        {
            faults_install(report_and_exit);
            divide_by_zero();
        },
        ::testing::ExitedWithCode(3), expected("C0000094"));
}

TEST(FaultsDeathTest, FloatDivideByZero) {
    EXPECT_EXIT(
        {
            faults_install(report_and_exit);
            float_divide_by_zero();
        },
        ::testing::ExitedWithCode(3), expected("C000008E"));
}
#endif
