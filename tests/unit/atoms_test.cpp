#include "shell/atoms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class AtomsTest : public ::testing::Test {
  protected:
    void SetUp() override { atoms_init(); }
};

const atom *lookup(const std::string &s) {
    return atom_lookup(s.data(), s.size());
}
const atom *lookup_nocase(const std::string &s) {
    return atom_lookup_nocase(s.data(), s.size());
}

std::vector<const atom *> all_atoms() {
    std::vector<const atom *> v;
    for (int32_t id = atom_id_lowest; id <= atom_id_highest; ++id)
        if (const atom *a = atom_by_id(id)) v.push_back(a);
    return v;
}

struct id_case {
    int32_t id;
    const char *text;
};

// Ids as the language fixes them, a few from every range and both ends of each.
const id_case fixed_ids[] = {
    {3, "^C"},          {4, "^D"},         {7, "^G"},          {25, "^Y"},
    {26, "^Z"},         {27, "^["},        {9, "\t"},          {10, "\n"},
    {11, "\v"},         {12, "\f"},        {13, "\r"},         {32, " "},
    {33, "!"},          {92, "\\"},        {124, "|"},         {126, "~"},
    {132, "**"},        {133, "&&"},       {134, "||"},        {135, "--"},
    {136, "++"},        {139, "//"},       {148, "=="},        {152, "=~"},
    {153, "!~"},        {154, "-d"},       {161, "-z"},        {162, "-C"},
    {167, "-S"},        {168, ">!"},       {169, ">&"},        {170, "|&"},
    {171, "**="},       {174, "//="},      {175, ">&!"},       {178, ">>&!"},
    {179, "alias"},     {194, "local"},    {195, "calc"},      {199, "return"},
    {215, "while"},     {216, "aux"},      {217, "clock$"},    {219, "com1"},
    {226, "com8"},      {227, "kbd$"},     {231, "lpt4"},      {235, "screen$"},
    {236, "cd"},        {244, "heapstat"}, {245, "history"},   {256, "wait"},
    {298, "wex"},       {299, "cmd"},      {300, "breaksw"},   {302, "endsw"},
    {303, "childpath"}, {310, "longname"}, {341, "tanh"},      {342, "COMSPEC"},
    {345, "PATH"},      {407, "verbose"},  {408, "ADDITIONS"}, {418, "SYSTEMFILES"},
    {419, "black"},     {428, "bright"},   {429, "blink"},
};

TEST_F(AtomsTest, FixedIdsHaveTheirTexts) {
    for (const id_case &c : fixed_ids) {
        SCOPED_TRACE(c.id);
        const char *text = atom_text(c.id);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        const atom *a = lookup(c.text);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->id, c.id);
    }
}

TEST_F(AtomsTest, RangesHaveTheirSizes) {
    struct range {
        int32_t first, last;
    };
    // Every id of these ranges names an atom with a text.
    const range filled[] = {{132, 178}, {179, 215}, {216, 235}, {236, 256}, {257, 297}, {298, 302},
                            {303, 341}, {342, 407}, {408, 418}, {419, 429}, {430, 449}};
    for (const range &r : filled)
        for (int32_t id = r.first; id <= r.last; ++id) {
            SCOPED_TRACE(id);
            const atom *a = atom_by_id(id);
            ASSERT_NE(a, nullptr);
            EXPECT_GT(a->length, 0u);
        }
    for (int32_t id : {-2, 0, 8, 128, 129, 130, 131, 450, 451, 452, 453}) {
        SCOPED_TRACE(id);
        const atom *a = atom_by_id(id);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->length, 0u);
        EXPECT_STREQ(a->text, "");
    }
    for (int32_t id : {-3, -1, 1, 2, 5, int('a'), int('Z'), int('0'), 127, 454, 1000})
        EXPECT_EQ(atom_by_id(id), nullptr) << id;
}

TEST_F(AtomsTest, SingleCharactersAreTheirOwnIds) {
    const char punctuation[] = "!\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~ \t\n\v\f\r";
    for (const char *p = punctuation; *p; ++p) {
        const atom *a = atom_lookup(p, 1);
        ASSERT_NE(a, nullptr) << int(*p);
        EXPECT_EQ(a->id, *p);
    }
    for (const char *s : {"a", "Z", "0", "9", "_"})
        EXPECT_EQ(lookup(s), nullptr) << s;
}

TEST_F(AtomsTest, LayoutPutsTheIdEightBytesBeforeThePaddedText) {
    for (const atom *a : all_atoms()) {
        SCOPED_TRACE(a->id);
        const char *text = a->text;
        EXPECT_EQ(text, reinterpret_cast<const char *>(a) + 8);
        int32_t id;
        std::memcpy(&id, text - 8, sizeof id);
        EXPECT_EQ(id, a->id);
        EXPECT_EQ(std::strlen(text), a->length);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 4, 0u);
        size_t padded = (a->length + 4) / 4 * 4;
        for (size_t i = a->length; i < padded; ++i)
            EXPECT_EQ(text[i], '\0');
        EXPECT_TRUE(in_static_text(text));
        EXPECT_EQ(atom_of_text(text), a);
        EXPECT_EQ(atom_text(a->id), text);
    }
}

TEST_F(AtomsTest, EveryAtomIsFoundByItsOwnText) {
    for (const atom *a : all_atoms()) {
        if (a->length == 0) continue;
        SCOPED_TRACE(a->text);
        EXPECT_EQ(atom_lookup(a->text, a->length), a);
        // A copy, not the atom's own storage.
        std::string copy(a->text, a->length);
        EXPECT_EQ(lookup(copy), a);
        // Texts without lower-case letters are found case-insensitively too.
        bool has_lower = false;
        for (char c : copy)
            has_lower |= c >= 'a' && c <= 'z';
        if (!has_lower) {
            EXPECT_EQ(lookup_nocase(copy), a);
        }
    }
}

TEST_F(AtomsTest, ExactAndCaseInsensitiveLookupsDiffer) {
    struct lookup_case {
        const char *text;
        int32_t exact;  // 0: not found
        int32_t nocase; // 0: not found
    };
    const lookup_case cases[] = {
        {"path", A_path, A_PATH},
        {"PATH", A_PATH, A_PATH},
        {"Path", 0, A_PATH},
        {"home", A_home, A_HOME},
        {"comspec", 0, A_COMSPEC},
        {"cdisk", A_cdisk, A_CDISK},
        {"while", A_while, 0},
        {"WHILE", 0, 0},
        {"OperatingSystem", A_OperatingSystem, 0},
        {"operatingsystem", 0, 0},
        {"systemfiles", 0, A_SYSTEMFILES},
        {"-d", A_test_d, A_test_D},
        {"-D", A_test_D, A_test_D},
        {"^c", 0, A_ctrl_c},
    };
    for (const lookup_case &c : cases) {
        SCOPED_TRACE(c.text);
        const atom *e = lookup(c.text), *n = lookup_nocase(c.text);
        EXPECT_EQ(e ? e->id : 0, c.exact);
        EXPECT_EQ(n ? n->id : 0, c.nocase);
    }
}

TEST_F(AtomsTest, EnvironmentNamesAreFoundInAnyCase) {
    for (int32_t id = first_env_name; id <= last_env_name; ++id) {
        std::string lower = atom_text(id);
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        const atom *a = lookup_nocase(lower);
        ASSERT_NE(a, nullptr) << lower;
        EXPECT_EQ(a->id, id);
    }
}

TEST_F(AtomsTest, LookupHonoursTheLength) {
    EXPECT_EQ(atom_lookup("whiles", 5)->id, A_while);
    EXPECT_EQ(atom_lookup(">>&!", 3)->id, A_append_err);
    EXPECT_EQ(atom_lookup("**=", 2)->id, A_power);
    EXPECT_EQ(atom_lookup("while", 4), nullptr);
    EXPECT_EQ(atom_lookup("", 0), nullptr);
    EXPECT_EQ(atom_lookup_nocase("", 0), nullptr);
    std::string long_text(300, 'x');
    EXPECT_EQ(lookup(long_text), nullptr);
    EXPECT_EQ(lookup_nocase(long_text), nullptr);
    EXPECT_EQ(lookup(std::string("wh\0le", 5)), nullptr);
}

TEST_F(AtomsTest, HashFoldsCaseAndAddsTheXor) {
    // By hand: "A" gives 65; "AB" gives 65 + (66 xor 130) = 257.
    EXPECT_EQ(atom_hash("", 0), 0u);
    EXPECT_EQ(atom_hash("A", 1), 65u);
    EXPECT_EQ(atom_hash("AB", 2), 257u);
    EXPECT_EQ(atom_hash("ab", 2), 257u);
    EXPECT_EQ(atom_hash("aB", 2), 257u);
}

// Each atom sits at its home slot or further along an unbroken run whose
// earlier entries all compare lower: this is what lets a lookup stop at the
// first greater entry.
TEST_F(AtomsTest, ProbeChainsAreOrderedFromTheirHomeSlot) {
    size_t entries = 0;
    for (uint32_t s = 0; s < atom_slots; ++s) {
        const atom *a = atom_in_slot(s);
        if (!a) continue;
        ++entries;
        SCOPED_TRACE(a->text);
        uint32_t home = atom_hash(a->text, a->length) & (atom_slots - 1);
        for (uint32_t p = home; p != s; p = (p + 1) & (atom_slots - 1)) {
            const atom *before = atom_in_slot(p);
            ASSERT_NE(before, nullptr) << "gap in the run at slot " << p;
            EXPECT_LT(std::strcmp(before->text, a->text), 0) << before->text;
        }
    }
    size_t with_text = 0;
    for (const atom *a : all_atoms())
        with_text += a->length != 0;
    EXPECT_EQ(entries, with_text);
}

TEST_F(AtomsTest, LookupOfNonAtomsAgreesWithAFullSearch) {
    std::vector<const atom *> atoms = all_atoms();
    auto brute = [&](const std::string &s) -> const atom * {
        for (const atom *a : atoms)
            if (a->length == s.size() && std::memcmp(a->text, s.data(), s.size()) == 0) return a;
        return nullptr;
    };
    const char alphabet[] = "abcdeilmnoprstuwxyACDS0124-=<>&|!*$^";
    size_t n = sizeof alphabet - 1;
    std::string s;
    size_t checked = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j <= n; ++j)
            for (size_t k = 0; k <= n; ++k) {
                s.assign(1, alphabet[i]);
                if (j < n) s += alphabet[j];
                if (j < n && k < n) s += alphabet[k];
                ASSERT_EQ(lookup(s), brute(s)) << s;
                ++checked;
            }
    EXPECT_GT(checked, n * n * n);
}

TEST_F(AtomsTest, StaticAreaBounds) {
    std::string heap_text = "while";
    char stack_text[] = "while";
    EXPECT_FALSE(in_static_text(heap_text.c_str()));
    EXPECT_FALSE(in_static_text(stack_text));
    EXPECT_FALSE(in_static_text(nullptr));
    const char *w = atom_text(A_while);
    EXPECT_TRUE(in_static_text(w + 2));
    EXPECT_EQ(atom_of_text(w + 1), nullptr);
    EXPECT_EQ(atom_of_text(w - 8), nullptr);
    EXPECT_EQ(atom_of_text(heap_text.c_str()), nullptr);
    const atom *first = atom_by_id(atom_id_lowest);
    EXPECT_EQ(atom_of_text(first), nullptr);
}

TEST_F(AtomsTest, InitIsIdempotent) {
    atoms_init();
    atoms_init();
    EXPECT_EQ(lookup("foreach")->id, A_foreach);
}

} // namespace
