// The shell's layers, checked on its include lines: a module includes its own layer or
// a lower one (and hooks.h, which any module may include). A later module reaches an
// earlier one through a hook instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;

enum layer : int {
    Platform = 0,
    Console = 1,
    Core = 2,
    Front_end = 3,
    Line_editor = 4,
    Words = 5, // variables, words, values, paths
    Evaluator = 6,
    Control = 7,
    Builtins = 8,
    Startup = 9,
};

// Every module (file name without extension) of shell/ and console/, with its layer.
const std::map<std::string, layer> layers = {
    {"platform/platform", Platform},
    {"console/console", Console},
    {"allocate", Core},
    {"atoms", Core},
    {"chartables", Core},
    {"crash", Core},
    {"hooks", Core},
    {"interrupts", Core},
    {"nesting", Core},
    {"shared_handles", Core},
    {"specials", Core},
    {"startup", Core},
    {"status_codes", Core},
    {"threads", Core},
    {"threads_state", Core},
    {"history", Front_end},
    {"parse", Front_end},
    {"parse_expr", Front_end},
    {"parse_internal", Front_end},
    {"source", Front_end},
    {"source_lex", Front_end},
    {"kbdedit", Line_editor},
    {"edit", Words},
    {"pathhash", Words},
    {"patterns", Words},
    {"value", Words},
    {"variable", Words},
    {"child", Evaluator},
    {"eval1", Evaluator},
    {"eval2", Evaluator},
    {"control", Control},
    {"evalexpr", Control},
    {"printf", Control},
    {"proc", Control},
    {"builtin", Builtins},
    {"builtin_dir", Builtins},
    {"builtin_ps", Builtins},
    {"builtin_stats", Builtins},
    {"builtin_var", Builtins},
    {"builtin_wait", Builtins},
    {"entry", Startup},
    {"main", Startup},
};

// Edges that still go up a layer (file → included module), each a cycle yet to be cut
// with a hook. The list only shrinks: an edge that is gone must leave it too.
const std::set<std::pair<std::string, std::string>> known_upward = {
    {"shell/control.cpp", "builtin"},     {"shell/edit.cpp", "evalexpr"},
    {"shell/eval1.cpp", "builtin"},       {"shell/eval1.cpp", "control"},
    {"shell/eval1.cpp", "proc"},          {"shell/history.cpp", "edit"},
    {"shell/history.cpp", "variable"},    {"shell/kbdedit.cpp", "variable"},
    {"shell/parse.cpp", "edit"},          {"shell/parse.cpp", "eval2"},
    {"shell/parse_expr.cpp", "eval2"},    {"shell/proc.cpp", "builtin"},
    {"shell/source.cpp", "eval2"},        {"shell/source.cpp", "kbdedit"},
    {"shell/variable.cpp", "child"},
};

fs::path source_root() {
    // This file is tests/unit/layering_test.cpp under the root.
    return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

struct include_edge {
    std::string file;   // relative to the root, e.g. "shell/parse.cpp"
    std::string target; // a module name as in `layers`
    int line;
};

std::string module_of(const fs::path &file) {
    std::string dir = file.parent_path().filename().string();
    std::string stem = file.stem().string();
    return dir == "shell" ? stem : dir + "/" + stem;
}

std::vector<include_edge> includes_of(const fs::path &root, const fs::path &file) {
    static const std::regex quoted(R"(^\s*#\s*include\s*"([a-z_]+)/([a-z_0-9]+)\.h")");
    std::vector<include_edge> edges;
    std::ifstream in(root / file);
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
        std::smatch m;
        if (!std::regex_search(text, m, quoted)) continue;
        std::string dir = m[1], name = m[2];
        edges.push_back({file.generic_string(), dir == "shell" ? name : dir + "/" + name, n});
    }
    return edges;
}

std::vector<fs::path> checked_files(const fs::path &root) {
    std::vector<fs::path> files;
    for (const char *dir : {"shell", "console"})
        for (const auto &e : fs::directory_iterator(root / dir)) {
            std::string ext = e.path().extension().string();
            bool wanted = ext == ".h" || (ext == ".cpp" && std::string(dir) == "shell");
            if (e.is_regular_file() && wanted) files.push_back(fs::relative(e.path(), root));
        }
    std::sort(files.begin(), files.end());
    return files;
}

// The upward edges of a tree: "file:line includes module (layer a above b)".
std::vector<std::string> upward_edges(const fs::path &root,
                                      std::set<std::pair<std::string, std::string>> *seen) {
    std::vector<std::string> found;
    for (const fs::path &file : checked_files(root)) {
        std::string from = module_of(file);
        auto own = layers.find(from);
        if (own == layers.end()) {
            found.push_back(file.generic_string() + ": module '" + from + "' has no layer");
            continue;
        }
        for (const include_edge &e : includes_of(root, file)) {
            if (e.target == "hooks") continue;
            auto target = layers.find(e.target);
            if (target == layers.end()) {
                found.push_back(e.file + ":" + std::to_string(e.line) + ": '" + e.target +
                                "' has no layer");
                continue;
            }
            if (target->second <= own->second) continue;
            if (known_upward.count({e.file, e.target})) {
                if (seen) seen->insert({e.file, e.target});
                continue;
            }
            found.push_back(e.file + ":" + std::to_string(e.line) + ": includes " + e.target +
                            " (layer " + std::to_string(target->second) + " above " +
                            std::to_string(own->second) + ")");
        }
    }
    return found;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

TEST(Layering, NoIncludeGoesUpALayer) {
    fs::path root = source_root();
    ASSERT_TRUE(fs::exists(root / "shell" / "threads.h")) << root;
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<std::string> found = upward_edges(root, &seen);
    EXPECT_TRUE(found.empty()) << joined(found);
    for (const auto &[file, target] : known_upward)
        EXPECT_TRUE(seen.count({file, target}))
            << file << " no longer includes " << target << ": take it off known_upward";
}

TEST(Layering, CoreIncludesOnlyTheCore) {
    // The core has no known exceptions at all.
    for (const auto &[file, target] : known_upward) {
        std::string module = module_of(fs::path(file));
        EXPECT_GT(layers.at(module), Core) << file;
    }
}

// The check itself: a copy of the tree where allocate.cpp includes the evaluator fails.
TEST(Layering, AnUpwardIncludeIsCaught) {
    fs::path root = source_root();
    fs::path copy = test_support::scratch_path("wex_layering_test");
    fs::remove_all(copy);
    for (const char *dir : {"shell", "console"}) {
        fs::create_directories(copy / dir);
        for (const auto &e : fs::directory_iterator(root / dir))
            if (e.is_regular_file()) fs::copy_file(e.path(), copy / dir / e.path().filename());
    }
    {
        std::ofstream out(copy / "shell" / "allocate.cpp", std::ios::app);
        out << "#include \"shell/eval1.h\"\n";
    }
    std::vector<std::string> found = upward_edges(copy, nullptr);
    fs::remove_all(copy);
    ASSERT_EQ(found.size(), 1u) << joined(found);
    EXPECT_NE(found[0].find("shell/allocate.cpp:"), std::string::npos) << found[0];
    EXPECT_NE(found[0].find("includes eval1"), std::string::npos) << found[0];
}

} // namespace
