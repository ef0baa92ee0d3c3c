// The maths functions live in the C runtime the program is linked with.
#include <cfenv>
#include <cmath>

#include "platform/platform.h"

namespace platform {

namespace {
constexpr maths_unary unary[Maths_count] = {
    [](double x) { return std::acos(x); },  [](double x) { return std::asin(x); },
    [](double x) { return std::atan(x); },  [](double x) { return std::cos(x); },
    [](double x) { return std::cosh(x); },  [](double x) { return std::exp(x); },
    [](double x) { return std::log(x); },   [](double x) { return std::log2(x); },
    [](double x) { return std::log10(x); }, [](double x) { return std::round(x); },
    [](double x) { return std::sin(x); },   [](double x) { return std::sinh(x); },
    [](double x) { return std::sqrt(x); },  [](double x) { return std::tan(x); },
    [](double x) { return std::tanh(x); },
};
} // namespace

maths_unary maths(maths_function f) {
    return f < Maths_count ? unary[f] : nullptr;
}

double maths_pow(double x, double y) {
    return std::pow(x, y);
}

void float_flags_clear() {
    std::feclearexcept(FE_ALL_EXCEPT);
}

int float_flags_raised(int mask) {
    return std::fetestexcept(mask);
}

} // namespace platform
