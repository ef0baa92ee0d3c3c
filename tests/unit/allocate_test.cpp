#include "shell/allocate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/atoms.h"
#include "shell/hooks.h"
#include "shell/status_codes.h"
#include "shell/threads.h"

namespace {

// Messages may be wrapped at any blank: compare with blank runs collapsed.
std::string squeeze(const std::string &s) {
    std::string out;
    for (char c : s) {
        bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (blank) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// A death-test pattern for a message that may be wrapped at its blanks;
// "@" stands for the object address.
std::string message_pattern(const std::string &message) {
    std::string out;
    bool in_blanks = false;
    for (char c : message) {
        if (c == ' ') {
            if (!in_blanks) out += "[[:space:]]+";
            in_blanks = true;
            continue;
        }
        in_blanks = false;
        if (c == '@')
            out += "[0-9A-F]+";
        else if (std::strchr(".()[]{}*+?^$|\\", c))
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out;
}

// Collects what shell_error writes for a thread record.
class error_capture {
  public:
    explicit error_capture(shell_thread *t) : t_(t), saved_(t->std_err) {
        EXPECT_TRUE(platform::pipe_create(&read_, &write_));
        t_->std_err = write_;
        t_->error_reported = 0;
    }
    ~error_capture() { finish(); }
    std::string text() {
        finish();
        return squeeze(text_);
    }

  private:
    void finish() {
        if (write_ == platform::invalid_handle) return;
        t_->std_err = saved_;
        platform::handle_close(write_);
        write_ = platform::invalid_handle;
        char buffer[512];
        uint32_t got = 0;
        while (platform::handle_read(read_, buffer, sizeof buffer, &got) && got > 0)
            text_.append(buffer, got);
        platform::handle_close(read_);
    }
    shell_thread *t_;
    platform::handle saved_;
    platform::handle read_ = platform::invalid_handle, write_ = platform::invalid_handle;
    std::string text_;
};

struct heap_counts {
    uint32_t blocks, bytes;
    bool operator==(const heap_counts &) const = default;
};
std::ostream &operator<<(std::ostream &o, const heap_counts &c) {
    return o << c.blocks << " blocks, " << c.bytes << " bytes";
}
heap_counts counts() {
    heap_counts c{};
    heap_statistics(&c.blocks, &c.bytes);
    return c;
}

class AllocateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        heapstats = true;
        heap_init();
        atoms_init();
        heap_refuse_next(0);
        start_ = counts();
    }
    void TearDown() override { heap_refuse_next(0); }
    heap_counts start_{};
};

TEST_F(AllocateTest, SizeWordGuardAndAlignment) {
    struct size_case {
        size_t n;
        uint32_t size_word;
    };
    const size_case cases[] = {{0, 4}, {1, 6}, {2, 6}, {3, 8}, {4, 8}, {7, 12}, {16, 20}, {33, 38}};
    const unsigned char guard[] = {0x12, 0x24, 0x19, 0x50};
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.n);
        auto *p = static_cast<unsigned char *>(heap_alloc(c.n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(heap_size_word(p), c.size_word);
        EXPECT_EQ(std::memcmp(p + c.n, guard, sizeof guard), 0);
        std::memset(p, 0x12, c.n); // an object full of guard-like bytes is still valid
        heap_free(p);
    }
    EXPECT_EQ(counts(), start_);
}

// In-place appends fill a text up to its usable size: that must be exactly what was
// asked for, whatever the heap's rounding, and filling it must leave the block sound.
TEST_F(AllocateTest, UsableSizeIsWhatWasAsked) {
    for (size_t n = 1; n < 40; ++n) {
        auto *p = static_cast<char *>(heap_alloc(n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(heap_usable_size(p), n);
        std::memset(p, 'x', heap_usable_size(p));
        size_t grown = n * 2 + 1;
        p = static_cast<char *>(heap_realloc(p, grown));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(heap_usable_size(p), grown);
        std::memset(p, 'y', heap_usable_size(p));
        heap_free(p);
    }
    EXPECT_EQ(counts(), start_);
}

TEST_F(AllocateTest, StatisticsCountSizeWords) {
    void *p = heap_alloc(3);
    EXPECT_EQ(counts(), (heap_counts{start_.blocks + 1, start_.bytes + 8}));
    void *q = heap_alloc_zeroed(5, 4);
    EXPECT_EQ(counts(), (heap_counts{start_.blocks + 2, start_.bytes + 8 + 24}));
    heap_free(p);
    heap_free(q);
    EXPECT_EQ(counts(), start_);
}

TEST_F(AllocateTest, ZeroedBlocksAreClearAndOverflowIsRefused) {
    auto *p = static_cast<unsigned char *>(heap_alloc_zeroed(7, 9));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(p[i], 0) << i;
    heap_free(p);
    EXPECT_EQ(heap_alloc_zeroed(SIZE_MAX / 2, 4), nullptr);
    EXPECT_EQ(heap_alloc(size_t(1) << 40), nullptr);
    auto *w = static_cast<unsigned char *>(heap_alloc_wait(21));
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(w[i], 0) << i;
    heap_free(w);
    EXPECT_EQ(counts(), start_);
}

TEST_F(AllocateTest, ReallocKeepsContentsAndMovesTheGuard) {
    auto *p = static_cast<char *>(heap_alloc(5));
    std::memcpy(p, "abcde", 5);
    p = static_cast<char *>(heap_realloc(p, 1000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "abcde", 5), 0);
    EXPECT_EQ(heap_size_word(p), 1004u);
    EXPECT_EQ(counts(), (heap_counts{start_.blocks + 1, start_.bytes + 1004}));
    p = static_cast<char *>(heap_realloc(p, 3));
    EXPECT_EQ(std::memcmp(p, "abc", 3), 0);
    EXPECT_EQ(counts(), (heap_counts{start_.blocks + 1, start_.bytes + 8}));

    heap_refuse_next(1);
    EXPECT_EQ(heap_realloc(p, 64), nullptr);
    EXPECT_EQ(heap_size_word(p), 8u); // the old block stays valid
    heap_free(p);
    EXPECT_EQ(counts(), start_);
}

TEST_F(AllocateTest, RefusedAllocationsReturnNullAndCountNothing) {
    heap_refuse_next(3);
    EXPECT_EQ(heap_alloc(10), nullptr);
    EXPECT_EQ(heap_alloc_zeroed(1, 10), nullptr);
    EXPECT_EQ(heap_realloc(nullptr, 10), nullptr);
    void *p = heap_alloc(10);
    EXPECT_NE(p, nullptr);
    heap_free(p);
    heap_free(nullptr);
    EXPECT_EQ(counts(), start_);
}

TEST_F(AllocateTest, ManyBlocksFreedInAnyOrder) {
    // More releases than the quarantine holds, so parked blocks really go back.
    std::vector<void *> blocks;
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < 6000; ++i)
            blocks.push_back(heap_alloc(i % 97));
        for (size_t i = 0; i < blocks.size(); i += 2)
            heap_free(blocks[i]);
        for (size_t i = 1; i < blocks.size(); i += 2)
            heap_free(blocks[i]);
        blocks.clear();
    }
    void *big = heap_alloc(size_t(40) << 20);
    ASSERT_NE(big, nullptr);
    heap_free(big);
    EXPECT_EQ(counts(), start_);
}

// Enough releases to carry every parked block out of the quarantine, so the next
// allocations get blocks used before.
void cycle_through_quarantine(size_t n) {
    for (int i = 0; i < 3000; ++i) {
        auto *p = static_cast<unsigned char *>(heap_alloc(n));
        std::memset(p, 0xA5, n);
        heap_free(p);
    }
}

TEST_F(AllocateTest, BlocksUsedAgainAreClearedAndFitEveryRequestOfTheirSize) {
    const unsigned char guard[] = {0x12, 0x24, 0x19, 0x50};
    // Sizes next to each other share blocks; each request must fit its block.
    for (size_t n : {0, 1, 11, 12, 27, 28, 33, 44, 100, 255, 496, 497, 600}) {
        SCOPED_TRACE(n);
        for (size_t before : {n, n + 1, n > 12 ? n - 12 : 0}) {
            cycle_through_quarantine(before);
            auto *z = static_cast<unsigned char *>(heap_alloc_zeroed(1, n));
            ASSERT_NE(z, nullptr);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(z[i], 0) << i;
            auto *p = static_cast<unsigned char *>(heap_alloc(n));
            ASSERT_NE(p, nullptr);
            std::memset(p, 0x5A, n);
            EXPECT_EQ(std::memcmp(p + n, guard, sizeof guard), 0);
            // A block used again can still grow and shrink in place of a new one.
            p = static_cast<unsigned char *>(heap_realloc(p, n + 40));
            ASSERT_NE(p, nullptr);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(p[i], 0x5A) << i;
            std::memset(p, 0x5A, n + 40);
            p = static_cast<unsigned char *>(heap_realloc(p, n / 2));
            ASSERT_NE(p, nullptr);
            heap_free(p);
            heap_free(z);
        }
    }
    EXPECT_EQ(counts(), start_);
}

void free_blocks(void *argument) {
    auto *blocks = static_cast<std::vector<void *> *>(argument);
    for (void *p : *blocks)
        heap_free(p);
}

void churn(void *) {
    for (int i = 0; i < 5000; ++i)
        heap_free(heap_alloc(static_cast<size_t>(i % 300)));
}

// Releases on other threads: blocks from one thread freed on another, and
// threads that end with blocks still parked (the sanitizer build reports any
// block such a thread leaves behind).
TEST_F(AllocateTest, ReleasesOnOtherThreadsBalance) {
    std::vector<void *> blocks;
    for (size_t i = 0; i < 3000; ++i)
        blocks.push_back(heap_alloc(i % 200));
    platform::object *threads[3] = {
        platform::thread_start(free_blocks, &blocks, 0, nullptr),
        platform::thread_start(churn, nullptr, 0, nullptr),
        platform::thread_start(churn, nullptr, 0, nullptr),
    };
    for (platform::object *t : threads) {
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(platform::wait_one(t, 20000), 0u);
        platform::object_close(t);
    }
    EXPECT_EQ(counts(), start_);
}

// ---- Fatal checks ----------------------------------------------------------------

class AllocateDeathTest : public AllocateTest {
  protected:
    void SetUp() override {
        AllocateTest::SetUp();
        home_ = std::filesystem::temp_directory_path() /
                ("wex_allocate_test_" + std::to_string(platform::current_process_id()));
        std::filesystem::create_directories(home_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
        AllocateTest::TearDown();
    }
    // The crash report goes to the home directory.
    void use_test_home() { platform::env_set("HOME", home_.c_str()); }
    std::filesystem::path home_;
};

void *object_with_type(size_t n, uint32_t first) {
    void *p = heap_alloc(n);
    std::memcpy(p, &first, sizeof first);
    return p;
}

TEST_F(AllocateDeathTest, WritePastAnOddBlockIsFatal) {
    EXPECT_EXIT(
        {
            use_test_home();
            auto *p = static_cast<char *>(object_with_type(5, 0xABCD1234));
            p[5] = 'x';
            heap_free(p);
        },
        ::testing::ExitedWithCode(Exit_crash & 0xFF),
        message_pattern("Internal error:  Possible heap corruption caused by write past end of "
                        "block.  Object = @, Size = 10, Type = 4660"));
}

TEST_F(AllocateDeathTest, WritePastAnEvenBlockIsFatal) {
    EXPECT_EXIT(
        {
            use_test_home();
            auto *p = static_cast<char *>(object_with_type(8, 0x00010007));
            p[8] = 'x';
            heap_free(p);
        },
        ::testing::ExitedWithCode(Exit_crash & 0xFF),
        message_pattern("Internal error:  Possible heap corruption caused by write past end of "
                        "block.  Object = @, Size = 12, Type = 7"));
}

TEST_F(AllocateDeathTest, ReallocChecksTheBlockFirst) {
    EXPECT_EXIT(
        {
            use_test_home();
            auto *p = static_cast<char *>(object_with_type(6, 3));
            p[6] = 0;
            heap_realloc(p, 100);
        },
        ::testing::ExitedWithCode(Exit_crash & 0xFF),
        message_pattern("Possible heap corruption caused by write past end of block.  Object = "
                        "@, Size = 10, Type = 3"));
}

TEST_F(AllocateDeathTest, DoubleFreeIsFatal) {
    EXPECT_EXIT(
        {
            use_test_home();
            void *p = object_with_type(4, 0x55);
            heap_free(p);
            // Other releases in between do not hide the first.
            for (int i = 0; i < 100; ++i)
                heap_free(heap_alloc(16));
            heap_free(p);
        },
        ::testing::ExitedWithCode(Exit_crash & 0xFF),
        message_pattern("Internal error:  Tried to free memory that was already free.  Object = "
                        "@, Size = 9, Type = 85"));
}

void free_one(void *argument) {
    heap_free(argument);
}

TEST_F(AllocateDeathTest, DoubleFreeOnAnotherThreadIsFatal) {
    EXPECT_EXIT(
        {
            use_test_home();
            void *p = object_with_type(6, 0x77);
            heap_free(p);
            // Parked by this thread; the second release comes from another one.
            platform::object *t = platform::thread_start(free_one, p, 0, nullptr);
            platform::wait_one(t, 20000);
        },
        ::testing::ExitedWithCode(Exit_crash & 0xFF),
        message_pattern("Internal error:  Tried to free memory that was already free.  Object = "
                        "@, Size = 11, Type = 119"));
}

TEST_F(AllocateDeathTest, FreeWordOfANonWordAsserts) {
    EXPECT_EXIT(
        {
            use_test_home();
            auto *w = static_cast<word *>(new_object(sizeof(word), 250));
            free_word(w);
        },
        ::testing::ExitedWithCode(Exit_crash & 0xFF),
        "Assertion failed: \\(w->type & T_wordmask\\) == T_word, file \\.\\\\allocate");
}

TEST_F(AllocateDeathTest, FixedReleaseRulesCannotBeReplaced) {
    EXPECT_EXIT(
        {
            use_test_home();
            set_free_rule_hook(A_plus, A_plus, [](void *) {});
        },
        ::testing::ExitedWithCode(Exit_crash & 0xFF), "Assertion failed");
}

// ---- Words and free_object -------------------------------------------------------------

TEST_F(AllocateTest, WordsCopyTheirTexts) {
    char source[] = "hello";
    word *w = new_word(source, 5, W_wild);
    source[0] = 'j';
    EXPECT_EQ(w->type, W_wild);
    EXPECT_EQ(w->length, 5u);
    EXPECT_STREQ(word_text(w), "hello");
    EXPECT_EQ(w->next, nullptr);
    EXPECT_FALSE(in_static_text(word_text(w)));
    word *empty = new_word(nullptr, 0);
    EXPECT_STREQ(word_text(empty), "");
    char *copy = copy_text("abcdef", 3);
    EXPECT_STREQ(copy, "abc");
    free_text(copy);
    free_word(w);
    free_word(empty);
    free_word(nullptr);
    EXPECT_EQ(counts(), start_);
}

// Two words holding their texts, one with a text block of its own.
word *three_words() {
    word *a = new_word("one", 3);
    a->next = new_word("two", 3, W_subst);
    a->next->next = new_word("seventeen", 9, W_escaped);
    return a;
}

TEST_F(AllocateTest, FreeObjectReleasesAWordList) {
    word *list = three_words();
    EXPECT_EQ(counts().blocks, start_.blocks + 4);
    free_object(list);
    EXPECT_EQ(counts(), start_);
    free_wordlist(three_words());
    EXPECT_EQ(counts(), start_);
    free_object(nullptr);
}

// A text of up to six characters is held in the word; a longer one, or an atom's of any
// length, is pointed at. Each way of setting a text lands in the right form, frees what
// the word had and leaks nothing (the fixture checks the counts).
TEST_F(AllocateTest, WordsHoldShortTextsAndPointAtLongOnesAndAtoms) {
    struct text_case {
        const char *text;
        uint32_t length;
        bool held;
    };
    const text_case cases[] = {
        {"", 0, true}, {"a\0b", 3, true}, {"abcdef", 6, true}, {"abcdefg", 7, false}};
    for (const text_case &c : cases) {
        uint32_t length = c.length;
        SCOPED_TRACE(length);
        word *w = new_word(c.text, length);
        EXPECT_EQ(word_holds_text(w), c.held);
        EXPECT_EQ(std::memcmp(word_text(w), c.text, length), 0);
        EXPECT_EQ(word_text(w)[length], '\0');
        word *adopted = new_word("longer than six", 15);
        word_adopt_text(adopted, copy_text(c.text, length), length);
        EXPECT_EQ(word_holds_text(adopted), c.held);
        EXPECT_EQ(std::memcmp(word_text(adopted), c.text, length), 0);
        free_word(w);
        free_word(adopted);
    }
    // An atom's text stays the atom's, short or long: the parser knows atoms by it.
    for (int32_t id : {int32_t(A_if), int32_t(A_foreach)}) {
        const atom *a = atom_by_id(id);
        word *w = new_atom_word(a->text, a->length);
        EXPECT_EQ(atom_of_text(word_text(w)), a);
        word *adopted = new_word("x", 1);
        word_adopt_text(adopted, const_cast<char *>(a->text), a->length);
        EXPECT_EQ(word_text(adopted), a->text);
        // Taking the text hands over the atom's own, which free_text leaves alone.
        char *taken = word_take_text(adopted);
        EXPECT_EQ(taken, a->text);
        EXPECT_EQ(adopted->length, 0u);
        free_text(taken);
        free_word(w);
        free_word(adopted);
    }
}

TEST_F(AllocateTest, WordTextsChangeFormAsTheyGrowAndShrink) {
    word *w = new_word("seventeen", 9);
    word_truncate(w, 7);
    EXPECT_FALSE(word_holds_text(w));
    EXPECT_STREQ(word_text(w), "sevente");
    word_truncate(w, 4);
    EXPECT_TRUE(word_holds_text(w));
    EXPECT_STREQ(word_text(w), "seve");
    word_truncate(w, 2);
    EXPECT_STREQ(word_text(w), "se");
    EXPECT_EQ(w->length, 2u);
    // A piece of the word's own text.
    word_copy_text(w, word_text(w) + 1, 1);
    EXPECT_STREQ(word_text(w), "e");
    word_copy_text(w, "a text of its own", 17);
    EXPECT_FALSE(word_holds_text(w));
    word_copy_text(w, word_text(w) + 2, 4);
    EXPECT_TRUE(word_holds_text(w));
    EXPECT_STREQ(word_text(w), "text");
    // A held text is handed over as a block of its own.
    char *taken = word_take_text(w);
    EXPECT_STREQ(taken, "text");
    EXPECT_EQ(word_text(w), nullptr);
    free_text(taken);
    // Moving leaves the source empty and releases what the target had.
    word *from = new_word("abc", 3), *long_from = new_word("abcdefghij", 10);
    word_move_text(w, from);
    EXPECT_STREQ(word_text(w), "abc");
    EXPECT_EQ(from->length, 0u);
    word_move_text(w, long_from);
    EXPECT_STREQ(word_text(w), "abcdefghij");
    free_word(from);
    free_word(long_from);
    free_word(w);
}

TEST_F(AllocateTest, AtomTextsAreNeverFreed) {
    const char *text = atom_text(A_foreach);
    word *w = new_atom_word(text, 7);
    EXPECT_EQ(word_text(w), text);
    w->next = new_atom_word(atom_text(A_semicolon), 1);
    free_object(w);
    free_word(new_atom_word(text, 7));
    free_text(text);
    free_text(text + 3);
    EXPECT_EQ(counts(), start_);
    EXPECT_STREQ(atom_text(A_foreach), "foreach");
    EXPECT_EQ(atom_lookup("foreach", 7)->id, A_foreach);
}

// Every operator type releases exactly its operands: all three operand slots
// hold a word, and the ones beyond the arity must still be alive afterwards.
TEST_F(AllocateTest, OperatorNodesReleaseTheirOperands) {
    struct arity_case {
        uint32_t first, last;
        int operands;
    };
    const arity_case cases[] = {
        {33, 33, 1},   {126, 126, 1}, {128, 131, 1}, {135, 136, 1}, {154, 167, 1},
        {253, 253, 1}, {37, 38, 2},   {42, 43, 2},   {45, 45, 2},   {47, 47, 2},
        {60, 62, 2},   {94, 94, 2},   {124, 124, 2}, {132, 134, 2}, {137, 153, 2},
        {171, 174, 2}, {254, 254, 2}, {256, 257, 2}, {63, 63, 3},   {255, 255, 3},
    };
    for (const arity_case &c : cases)
        for (uint32_t type = c.first; type <= c.last; ++type) {
            SCOPED_TRACE(type);
            auto *n = new_record<op_node>(type);
            word *operands[3];
            for (word *&w : operands)
                w = new_word("x", 1);
            n->op1 = as_expr(operands[0]);
            n->op2 = as_expr(operands[1]);
            n->op3 = as_expr(operands[2]);
            free_object(n);
            EXPECT_EQ(counts().blocks, start_.blocks + (3 - c.operands));
            for (int i = c.operands; i < 3; ++i)
                free_word(operands[i]);
            EXPECT_EQ(counts(), start_);
        }
}

TEST_F(AllocateTest, NestedTreesListsAndPlainBlocks) {
    // (a + !b) ? [list: w1, 250-block, word list] : c
    auto *plus = new_record<op_node>(A_plus);
    plus->op1 = as_expr(new_word("a", 1));
    auto *bang = new_record<op_node>(A_bang);
    bang->op1 = as_expr(new_word("b", 1));
    plus->op2 = bang;
    auto *l1 = new_record<list_link>(195);
    auto *l2 = new_record<list_link>(195);
    auto *l3 = new_record<list_link>(195);
    l1->object = new_word("w1", 2);
    l1->next = l2;
    l2->object = new_object(40, 250);
    l2->next = l3;
    l3->object = three_words();
    auto *cond = new_record<op_node>(A_question);
    cond->op1 = plus;
    cond->op2 = reinterpret_cast<expr *>(l1); // any object may be an operand
    cond->op3 = as_expr(new_word("c", 1));
    free_object(cond);
    EXPECT_EQ(counts(), start_);
}

TEST_F(AllocateTest, DeepLeftChainsNeedNoDeepRecursion) {
    expr *tree = as_expr(new_word("0", 1));
    for (int i = 0; i < 200000; ++i) {
        auto *n = new_record<op_node>(A_plus);
        n->op1 = tree;
        n->op2 = as_expr(new_word("1", 1));
        tree = n;
    }
    free_object(tree);
    EXPECT_EQ(counts(), start_);
}

TEST_F(AllocateTest, UnknownTypesAreReportedAndLeftAlone) {
    for (uint32_t type : {32u, 203u, 258u, 1000u, 0xDDDDDDDDu}) {
        SCOPED_TRACE(type);
        void *o = new_object(32, type);
        std::string text;
        {
            error_capture capture(&root_thread);
            free_object(o);
            text = capture.text();
        }
        EXPECT_NE(text.find("Internal error: Attempted to free an unrecognizable tagged object "
                            "(type = " +
                            std::to_string(int(type)) + ")."),
                  std::string::npos)
            << text;
        EXPECT_EQ(heap_size_word(o), 36u); // still allocated
        heap_free(o);
    }
    // A word chain stops at the unknown object: the words before it go.
    word *w = new_word("a", 1);
    auto *bad = static_cast<word *>(new_object(sizeof(word), 300));
    w->next = bad;
    {
        error_capture capture(&root_thread);
        free_object(w);
    }
    EXPECT_EQ(counts().blocks, start_.blocks + 1);
    heap_free(bad);
    EXPECT_EQ(counts(), start_);
}

std::atomic<int> rule_calls{0};
void count_and_release(void *o) {
    ++rule_calls;
    heap_free(o);
}

TEST_F(AllocateTest, RegisteredRulesReleaseTheirTypes) {
    void *o = new_object(24, 249);
    {
        error_capture capture(&root_thread);
        free_object(o); // no rule yet: reported, left alone
        EXPECT_NE(capture.text().find("(type = 249)"), std::string::npos);
    }
    set_free_rule_hook(215, 248, count_and_release);
    set_free_rule_hook(249, 249, count_and_release);
    free_object(o);
    free_object(new_object(24, 215));
    free_object(new_object(24, 248));
    EXPECT_EQ(rule_calls.load(), 3);
    // A rule stops the walk: a list link holding such a record still goes on.
    auto *l1 = new_record<list_link>(195);
    l1->object = new_object(24, 230);
    l1->next = new_record<list_link>(195);
    l1->next->object = new_word("z", 1);
    free_object(l1);
    EXPECT_EQ(rule_calls.load(), 4);
    EXPECT_EQ(counts(), start_);
}

// ---- Waiting for memory ---------------------------------------------------------------

struct waiter {
    size_t size = 0;
    void *result = nullptr;
    platform::object *done = nullptr;
    platform::object *thread = nullptr;
};

void wait_for_memory(void *argument) {
    auto *w = static_cast<waiter *>(argument);
    w->result = heap_alloc_wait(w->size);
    platform::event_set(w->done);
}

void start_waiter(waiter *w, size_t size) {
    w->size = size;
    w->done = platform::event_create(true, false);
    uint32_t id = 0;
    w->thread = platform::thread_start(wait_for_memory, w, 0, &id);
    ASSERT_NE(w->thread, nullptr);
}

void finish_waiter(waiter *w) {
    ASSERT_EQ(platform::wait_one(w->thread, 20000), 0u);
    platform::object_close(w->thread);
    platform::object_close(w->done);
}

// Polls a condition, not a fixed delay: false only if it never came true.
template <class F> bool eventually(F condition) {
    uint64_t deadline = platform::tick_ms() + 20000;
    while (!condition()) {
        if (platform::tick_ms() > deadline) return false;
        platform::sleep_ms(1);
    }
    return true;
}

TEST_F(AllocateTest, WaitingAllocationBlocksUntilARelease) {
    void *spare = heap_alloc(100);
    std::string report;
    waiter w;
    {
        error_capture capture(&root_thread);
        heap_refuse_next(1000000);
        start_waiter(&w, 48);
        ASSERT_TRUE(eventually([] { return heap_waiters() == 1; }));
        // Asleep, not spinning on refusals.
        EXPECT_EQ(platform::wait_one(w.done, 50), platform::wait_timeout);
        heap_refuse_next(0);
        heap_free(spare);
        ASSERT_EQ(platform::wait_one(w.done, 20000), 0u);
        finish_waiter(&w);
        report = capture.text();
    }
    ASSERT_NE(w.result, nullptr);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(static_cast<unsigned char *>(w.result)[i], 0);
    EXPECT_EQ(heap_waiters(), 0u);
    EXPECT_NE(report.find("Running out of memory. In danger of deadly embrace from too many "
                          "activities in need of scarce resources."),
              std::string::npos)
        << report;
    heap_free(w.result);
    EXPECT_EQ(counts(), start_);
}

TEST_F(AllocateTest, ARefusalFollowedBySuccessDoesNotWait) {
    // The retry after resetting the event finds memory: no release needed.
    error_capture capture(&root_thread);
    heap_refuse_next(1);
    void *p = heap_alloc_wait_raw(8);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(capture.text().find("Running out of memory."), std::string::npos);
    heap_free(p);
    EXPECT_EQ(counts(), start_);
}

TEST_F(AllocateTest, OneReleaseWakesEveryWaiter) {
    void *spare = heap_alloc(100);
    waiter a, b;
    error_capture capture(&root_thread);
    heap_refuse_next(1000000);
    start_waiter(&a, 16);
    start_waiter(&b, 24);
    ASSERT_TRUE(eventually([] { return heap_waiters() == 1; }));
    heap_refuse_next(0);
    heap_free(spare);
    finish_waiter(&a);
    finish_waiter(&b);
    ASSERT_NE(a.result, nullptr);
    ASSERT_NE(b.result, nullptr);
    heap_free(a.result);
    heap_free(b.result);
    EXPECT_EQ(counts(), start_);
}

// ---- Shared records and the report ---------------------------------------------------------

struct shared_user {
    shared_header *h;
};

void acquire_and_release(void *argument) {
    auto *h = static_cast<shared_header *>(argument);
    for (int i = 0; i < 20000; ++i) {
        shared_acquire(h);
        EXPECT_FALSE(shared_release(h));
    }
}

TEST_F(AllocateTest, SharedReferenceCountsUnderConcurrency) {
    auto *h = static_cast<shared_header *>(new_object(sizeof(shared_header), 208));
    shared_init(h, 208);
    EXPECT_EQ(h->references, 1u);
    shared_acquire(h);
    platform::object *threads[4];
    for (platform::object *&t : threads) {
        uint32_t id;
        t = platform::thread_start(acquire_and_release, h, 0, &id);
        ASSERT_NE(t, nullptr);
    }
    for (platform::object *t : threads) {
        EXPECT_EQ(platform::wait_one(t, 60000), 0u);
        platform::object_close(t);
    }
    EXPECT_EQ(h->references, 2u);
    EXPECT_FALSE(shared_release(h));
    EXPECT_TRUE(shared_release(h));
    heap_free(h);
    EXPECT_EQ(counts(), start_);
}

std::string read_all(platform::handle r) {
    std::string s;
    char buffer[256];
    uint32_t got = 0;
    while (platform::handle_read(r, buffer, sizeof buffer, &got) && got > 0)
        s.append(buffer, got);
    return s;
}

TEST_F(AllocateTest, ReportShowsTheCounts) {
    platform::handle r, w;
    ASSERT_TRUE(platform::pipe_create(&r, &w));
    void *p = heap_alloc(3);
    heap_counts now = counts();
    shell_thread t{};
    EXPECT_TRUE(heap_report(&t, w));
    platform::handle_close(w);
    EXPECT_EQ(read_all(r), std::to_string(now.blocks) + " objects, " + std::to_string(now.bytes) +
                               " bytes used." + platform::line_end);
    platform::handle_close(r);
    EXPECT_GE(now.blocks, 1u);
    EXPECT_GE(now.bytes, 8u);
    heap_free(p);
}

TEST_F(AllocateTest, ReportWithoutStatisticsIsAnError) {
    platform::handle r, w;
    ASSERT_TRUE(platform::pipe_create(&r, &w));
    shell_thread t{};
    std::string message;
    heapstats = false;
    {
        error_capture capture(&t);
        EXPECT_FALSE(heap_report(&t, w));
        EXPECT_FALSE(heap_report(w));
        message = capture.text();
    }
    heapstats = true;
    platform::handle_close(w);
    EXPECT_EQ(read_all(r), "");
    platform::handle_close(r);
    EXPECT_EQ(t.status, Exit_usage);
    EXPECT_NE(message.find("Heapstats are disabled. To get statistics on heap usage, you must "
                           "start the C shell using the -H (heapstats) option."),
              std::string::npos)
        << message;
}

} // namespace
