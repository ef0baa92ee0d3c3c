// The maths library, loaded when first needed instead of at every start.
#include <dlfcn.h>
#include <fenv.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace platform {

namespace {

constexpr const char *unary_names[Maths_count] = {
    "acos", "asin", "atan", "cos",   "cosh", "exp", "log",  "log2",
    "log10", "round", "sin", "sinh", "sqrt", "tan", "tanh",
};

struct maths_library {
    maths_unary unary[Maths_count] = {};
    double (*pow)(double, double) = nullptr;
    int (*clear)(int) = nullptr;
    int (*test)(int) = nullptr;
};

[[noreturn]] void missing(const char *what) {
    const char *detail = dlerror();
    const char *parts[] = {"Couldn't load the maths library: ", what, detail ? " (" : "",
                           detail ? detail : "", detail ? ")" : "", "\n"};
    for (const char *p : parts)
        if (ssize_t ignored = write(2, p, std::strlen(p)); ignored < 0) break;
    std::abort();
}

void *symbol(void *library, const char *name) {
    void *f = dlsym(library, name);
    // A C library that holds the maths itself has no separate library to open.
    if (!f) f = dlsym(RTLD_DEFAULT, name);
    if (!f) missing(name);
    return f;
}

maths_library load() {
    void *library = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!library) library = RTLD_DEFAULT;
    maths_library m;
    for (int i = 0; i < Maths_count; ++i)
        m.unary[i] = reinterpret_cast<maths_unary>(symbol(library, unary_names[i]));
    m.pow = reinterpret_cast<double (*)(double, double)>(symbol(library, "pow"));
    m.clear = reinterpret_cast<int (*)(int)>(symbol(library, "feclearexcept"));
    m.test = reinterpret_cast<int (*)(int)>(symbol(library, "fetestexcept"));
    return m;
}

const maths_library &library() {
    static const maths_library m = load();
    return m;
}

} // namespace

maths_unary maths(maths_function f) {
    return f < Maths_count ? library().unary[f] : nullptr;
}

double maths_pow(double x, double y) {
    return library().pow(x, y);
}

void float_flags_clear() {
    library().clear(FE_ALL_EXCEPT);
}

int float_flags_raised(int mask) {
    return library().test(mask);
}

} // namespace platform
