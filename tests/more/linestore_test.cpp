// The pager's line store: budgets, checkpoints, far jumps and inputs that cannot seek.
#include <cstdio>
#include <thread>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "utils/more/linestore.h"

namespace {

struct LineStore : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/wex-store-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string numbered(int n, int width = 20) {
        std::string path = dir + "/lines";
        std::ofstream out(path, std::ios::binary);
        for (int i = 1; i <= n; ++i) {
            std::string s = std::to_string(i);
            out << std::string(size_t(width) - s.size(), '.') << s << "\n";
        }
        return path;
    }
    platform::handle open(const std::string &path) {
        return platform::file_open(path.c_str(), platform::Access_read, platform::Open_existing);
    }
};

int64_t number_in(const line_node *n) {
    return std::stoll(n->bytes.substr(n->bytes.find_last_of('.') + 1));
}

TEST_F(LineStore, ReadingForwardKeepsWithinTheDiskBudget) {
    line_store s;
    store_open(&s, open(numbered(50000)));
    ASSERT_TRUE(s.seekable);
    EXPECT_EQ(s.budget, Budget_disk);
    size_t most = 0;
    int64_t count = 0;
    for (line_node *n = store_first(&s); n; n = store_next(&s, n->offset)) {
        ++count;
        ASSERT_EQ(n->number, count);
        ASSERT_EQ(number_in(n), count);
        most = std::max(most, s.held);
    }
    EXPECT_EQ(count, 50000);
    EXPECT_LE(most, Budget_disk);
    EXPECT_TRUE(s.complete);
    EXPECT_EQ(s.total_lines, 50000);
    store_close(&s);
}

TEST_F(LineStore, CheckpointsThinOutAsTheFileGrows) {
    line_store s;
    store_open(&s, open(numbered(200000, 8)));
    line_node *last = store_last(&s);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->number, 200000);
    EXPECT_EQ(number_in(last), 200000);
    // 200,000 lines at 32 a checkpoint is 6,250; full at 2048, so the spacing doubled twice.
    EXPECT_LE(s.checkpoints.size(), Checkpoint_slots);
    EXPECT_EQ(s.shift, 7);
    for (size_t i = 1; i < s.checkpoints.size(); ++i)
        ASSERT_EQ(s.checkpoints[i].number - s.checkpoints[i - 1].number, 128);
    EXPECT_EQ(s.checkpoints[0].offset, 0);
    store_close(&s);
}

TEST_F(LineStore, FarLinesAndBackwardMovementSeekToCheckpoints) {
    line_store s;
    store_open(&s, open(numbered(100000)));
    bool top_memory = false;
    line_node *n = store_line(&s, 77777, &top_memory);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->number, 77777);
    EXPECT_EQ(number_in(n), 77777);
    EXPECT_LE(s.held, Budget_disk);
    // Backward past what is held, one line at a time.
    n = store_line(&s, 5000, &top_memory);
    int64_t offset = n->offset;
    for (int64_t expect = 4999; expect > 4000; --expect) {
        line_node *p = store_prev(&s, offset, 46, &top_memory);
        ASSERT_NE(p, nullptr) << expect;
        ASSERT_EQ(number_in(p), expect);
        offset = p->offset;
    }
    n = store_line(&s, 1, &top_memory);
    EXPECT_EQ(store_prev(&s, n->offset, 46, &top_memory), nullptr);
    EXPECT_FALSE(top_memory);
    // A line past the end gives the last.
    n = store_line(&s, 999999, &top_memory);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->number, 100000);
    store_close(&s);
}

TEST_F(LineStore, PipeKeepsFourMegabytesAndReportsTopOfMemory) {
    platform::handle r, w;
    ASSERT_TRUE(platform::pipe_create(&r, &w));
    std::string path = numbered(300000, 30); // 9.3 MB
    std::thread writer([&] {
        std::ifstream in(path, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), {});
        platform::handle_write_all(w, all.data(), all.size());
        platform::handle_close(w);
    });
    line_store s;
    store_open(&s, r);
    EXPECT_FALSE(s.seekable);
    line_node *last = store_last(&s);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->number, 300000);
    EXPECT_LE(s.held, Budget_stream);
    EXPECT_GT(s.held, Budget_stream - 64);
    bool top_memory = false;
    line_node *first = &s.lines.front();
    EXPECT_GT(first->number, 1);
    EXPECT_EQ(store_prev(&s, first->offset, 46, &top_memory), nullptr);
    EXPECT_TRUE(top_memory);
    EXPECT_EQ(store_line(&s, 10, &top_memory), nullptr);
    EXPECT_TRUE(top_memory);
    writer.join();
    store_close(&s);
}

TEST_F(LineStore, LongLinesAreHeldInPieces) {
    std::string path = dir + "/long";
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(Line_piece_limit * 2 + 5, 'x') << "\nend";
    }
    line_store s;
    store_open(&s, open(path));
    line_node *n = store_first(&s);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->bytes.size(), Line_piece_limit);
    EXPECT_FALSE(n->continued);
    n = store_next(&s, n->offset);
    EXPECT_TRUE(n->continued);
    EXPECT_EQ(n->number, 1);
    n = store_next(&s, n->offset);
    EXPECT_EQ(n->bytes.size(), 5u);
    n = store_next(&s, n->offset);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->bytes, "end");
    EXPECT_EQ(n->number, 2);
    EXPECT_EQ(store_next(&s, n->offset), nullptr);
    EXPECT_EQ(s.total_lines, 2);
    store_close(&s);
}

TEST_F(LineStore, EmptyInput) {
    std::string path = dir + "/empty";
    std::ofstream(path).close();
    line_store s;
    store_open(&s, open(path));
    EXPECT_EQ(store_first(&s), nullptr);
    EXPECT_EQ(store_last(&s), nullptr);
    store_close(&s);
}

} // namespace
