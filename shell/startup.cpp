// The process-wide start-up state and the special settings.
#include "shell/startup.h"

#include "shell/specials.h"

startup_state startup;

namespace {
// Other modules fold case before start-up has run (unit tests, static data), so
// the tables hold code page 437 from static initialisation on.
const bool tables_ready = [] {
    platform::build_char_tables(437, &startup.tables);
    return true;
}();
} // namespace

special_settings specials;
