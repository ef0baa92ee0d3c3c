#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/platform.h"
#include "tests/unit/test_support.h"

using namespace platform;
namespace fs = std::filesystem;

TEST(Errors, ErrnoTable) {
    struct {
        int e;
        error_code code;
    } cases[] = {
        {0, Err_success},
        {ENOENT, Err_file_not_found},
        {ENOTDIR, Err_path_not_found},
        {EACCES, Err_access_denied},
        {EPERM, Err_access_denied},
        {EISDIR, Err_access_denied},
        {EMFILE, Err_too_many_open_files},
        {ENFILE, Err_too_many_open_files},
        {ENOMEM, Err_not_enough_memory},
        {EROFS, Err_write_protect},
        {EEXIST, Err_file_exists},
        {EINVAL, Err_invalid_parameter},
        {EPIPE, Err_broken_pipe},
        {ENOSPC, Err_disk_full},
        {ENOTEMPTY, Err_dir_not_empty},
        {ENAMETOOLONG, Err_filename_too_long},
        {EBADF, Err_invalid_handle},
        {EBUSY, Err_busy},
        {EINTR, Err_operation_aborted},
        {ECANCELED, Err_operation_aborted},
        {ENOEXEC, Err_bad_exe_format},
        {EXDEV, Err_not_same_device},
        {ENOSYS, Err_call_not_implemented},
        {ETIMEDOUT, Err_wait_timeout},
        {ETXTBSY, Err_sharing_violation},
        {ESRCH, Err_no_such_process},
        {100000, Err_invalid_function}, // unknown
    };
    for (const auto &c : cases)
        EXPECT_EQ(map_errno(c.e), c.code) << "errno " << c.e;
}

namespace {

void store_error(void *raw) {
    set_last_error(Err_disk_full);
    *static_cast<error_code *>(raw) = last_error();
}

} // namespace

TEST(Errors, LastErrorIsPerThread) {
    set_last_error(Err_access_denied);
    error_code seen = Err_success;
    object *t = thread_start(store_error, &seen, 0, nullptr);
    ASSERT_NE(t, nullptr);
    wait_one(t, 5000);
    object_close(t);
    EXPECT_EQ(seen, Err_disk_full);
    EXPECT_EQ(last_error(), Err_access_denied);
}

TEST(Environment, SetGetRemoveAndChildBlock) {
    std::string value;
    EXPECT_FALSE(env_get("WEX_TEST_NAME", &value));
    EXPECT_EQ(last_error(), Err_env_var_not_found);
    ASSERT_TRUE(env_set("WEX_TEST_NAME", "a=b c"));
    ASSERT_TRUE(env_get("WEX_TEST_NAME", &value));
    EXPECT_EQ(value, "a=b c");
    // Names are case-sensitive.
    EXPECT_FALSE(env_get("wex_test_name", &value));
    ASSERT_TRUE(env_set("wex_test_name", "lower"));
    ASSERT_TRUE(env_get("WEX_TEST_NAME", &value));
    EXPECT_EQ(value, "a=b c");
    ASSERT_TRUE(env_set("WEX_TEST_EMPTY", ""));
    ASSERT_TRUE(env_get("WEX_TEST_EMPTY", &value));
    EXPECT_EQ(value, "");
    // The per-drive entries' names begin with "=".
    ASSERT_TRUE(env_set("=D:", "d:/work"));
    ASSERT_TRUE(env_get("=D:", &value));
    EXPECT_EQ(value, "d:/work");
    EXPECT_FALSE(env_set("A=B", "x"));
    EXPECT_FALSE(env_set("", "x"));

    std::vector<std::string> strings = env_strings();
    auto where = [&](const std::string &s) {
        return std::find(strings.begin(), strings.end(), s) - strings.begin();
    };
    EXPECT_LT(where("WEX_TEST_NAME=a=b c"), where("wex_test_name=lower")); // order of setting
    ASSERT_LT(size_t(where("=D:=d:/work")), strings.size());

    std::string block = env_child_block();
    ASSERT_GE(block.size(), 2u);
    EXPECT_EQ(block.substr(block.size() - 2), std::string(2, '\0'));
    std::vector<std::string> from_block;
    for (size_t at = 0; block[at]; at = block.find('\0', at) + 1)
        from_block.push_back(block.substr(at, block.find('\0', at) - at));
    EXPECT_EQ(from_block, strings);

    // Replacing keeps the place; removing drops it.
    ASSERT_TRUE(env_set("WEX_TEST_NAME", "second"));
    EXPECT_EQ(env_strings()[size_t(where("WEX_TEST_NAME=a=b c"))], "WEX_TEST_NAME=second");
    for (const char *name : {"WEX_TEST_NAME", "wex_test_name", "WEX_TEST_EMPTY", "=D:"})
        ASSERT_TRUE(env_set(name, nullptr));
    EXPECT_FALSE(env_get("WEX_TEST_NAME", &value));
    EXPECT_EQ(env_strings().size(), strings.size() - 4);
    EXPECT_TRUE(env_set("WEX_TEST_NAME", nullptr)); // removing a missing name
}

TEST(Environment, TakenFromTheProcessAtStart) {
    std::string path;
    EXPECT_TRUE(env_get("PATH", &path));
    EXPECT_FALSE(path.empty());
}

class Drives : public ::testing::Test {
  protected:
    void SetUp() override {
        root = test_support::scratch_path("wex_platform_drives");
        fs::create_directories(root / "data" / "sub");
        image = (root / "floppy.img").string();
        handle f = file_open(image.c_str(), Access_write, Create_always);
        ASSERT_NE(f, invalid_handle);
        handle_close(f);
    }
    void TearDown() override {
        env_set("WEXDRIVES", nullptr);
        drives_reload();
        fs::remove_all(root);
    }
    fs::path root;
    std::string image;
};

TEST_F(Drives, OnlyCWithoutWexdrives) {
    env_set("WEXDRIVES", nullptr);
    drives_reload();
    EXPECT_EQ(logical_drives(), 1u << 2);
    std::string host;
    ASSERT_TRUE(drive_host_path(3, &host));
    EXPECT_EQ(host, "/");
    EXPECT_FALSE(drive_host_path(1, &host));
    EXPECT_EQ(last_error(), Err_invalid_drive);
    EXPECT_FALSE(drive_host_path(0, &host));
    EXPECT_FALSE(drive_host_path(27, &host));
}

TEST_F(Drives, WexdrivesMapsDirectoriesAndRawDisks) {
    std::string data = (root / "data").string();
    std::string drives = "a=" + image + ";D=" + data + "/;q=/nonexistent/x;c=/tmp;;bad;z";
    ASSERT_TRUE(env_set("WEXDRIVES", drives.c_str()));
    drives_reload();
    EXPECT_EQ(logical_drives(), (1u << 0) | (1u << 2) | (1u << 3));
    std::string host;
    ASSERT_TRUE(drive_host_path(1, &host));
    EXPECT_EQ(host, image);
    ASSERT_TRUE(drive_host_path(4, &host));
    EXPECT_EQ(host, data);
    ASSERT_TRUE(drive_host_path(3, &host));
    EXPECT_EQ(host, "/"); // c: cannot be remapped
    EXPECT_FALSE(drive_host_path(17, &host));

    struct {
        const char *path;
        std::string host;
    } cases[] = {
        {"d:/sub/x", data + "/sub/x"},
        {"D:\\sub\\x", data + "/sub/x"},
        {"d:", data + "/"},
        {"d:x", data + "/x"},
        {"c:/x", "/x"},
        {"C:\\x\\y", "/x/y"},
        {"c:x", "x"},
        {"c:", "."},
        {"/usr/bin", "/usr/bin"},
        {"..\\..\\..", "../../.."},
        {"rel/name", "rel/name"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(host_path(c.path), c.host) << c.path;

    EXPECT_NE(file_attributes("d:\\sub"), invalid_attributes);
    EXPECT_TRUE(file_attributes("d:\\sub") & Attr_directory);
    EXPECT_EQ(file_open("q:/x", Access_read, Open_existing), invalid_handle);
    EXPECT_EQ(last_error(), Err_path_not_found);
    EXPECT_EQ(file_open("a:/x", Access_read, Open_existing), invalid_handle);
    EXPECT_EQ(last_error(), Err_not_ready);
}

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = test_support::scratch_path("wex_platform_files");
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir / "ro", fs::perms::owner_all, ignored);
        fs::remove_all(dir);
    }
    std::string at(const char *name) { return (dir / name).string(); }
    std::string contents(const std::string &path) {
        handle h = file_open(path.c_str(), Access_read, Open_existing);
        if (h == invalid_handle) return "<missing>";
        std::string text = test_support::read_all(h);
        handle_close(h);
        return text;
    }
    void write(const std::string &path, const char *text, disposition d, uint32_t flags = 0) {
        handle h = file_open(path.c_str(), Access_write, d, flags);
        ASSERT_NE(h, invalid_handle) << path;
        ASSERT_TRUE(handle_write_all(h, text, strlen(text)));
        handle_close(h);
    }
    fs::path dir;
};

TEST_F(Files, Dispositions) {
    std::string f = at("f");
    write(f, "one", Create_new);
    EXPECT_EQ(file_open(f.c_str(), Access_write, Create_new), invalid_handle);
    EXPECT_EQ(last_error(), Err_file_exists);
    write(f, "two", Create_always);
    EXPECT_EQ(contents(f), "two");
    write(f, "x", Open_always);
    EXPECT_EQ(contents(f), "xwo");
    write(f, "y", Open_existing, Open_append);
    EXPECT_EQ(contents(f), "xwoy");
    write(f, "z", Truncate_existing);
    EXPECT_EQ(contents(f), "z");
    write(at("g"), "new", Open_always);
    EXPECT_EQ(contents(at("g")), "new");

    struct {
        std::string path;
        disposition d;
        error_code error;
    } failures[] = {
        {at("missing"), Open_existing, Err_file_not_found},
        {at("missing"), Truncate_existing, Err_file_not_found},
        {at("nodir/x"), Open_existing, Err_path_not_found},
        {at("nodir/x"), Create_always, Err_path_not_found},
        {at("f/x"), Open_existing, Err_path_not_found},
        {dir.string(), Open_existing, Err_access_denied},
    };
    for (const auto &c : failures) {
        EXPECT_EQ(file_open(c.path.c_str(), Access_write, c.d), invalid_handle) << c.path;
        EXPECT_EQ(last_error(), c.error) << c.path;
    }
    EXPECT_EQ(file_open(dir.string().c_str(), Access_read, Open_existing), invalid_handle);
    EXPECT_EQ(last_error(), Err_access_denied);
}

TEST_F(Files, OwnerOnlyCreatesPrivateFiles) {
    write(at("private"), "s", Create_new, Open_owner_only);
    fs::perms p = fs::status(at("private")).permissions();
    EXPECT_EQ(p & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    EXPECT_EQ(p & fs::perms::owner_all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Files, SeekAndHandleTypes) {
    std::string f = at("seek");
    write(f, "0123456789", Create_new);
    handle h = file_open(f.c_str(), Access_read | Access_write, Open_existing);
    ASSERT_NE(h, invalid_handle);
    int64_t pos = -1;
    EXPECT_TRUE(file_seek(h, -3, Seek_end, &pos));
    EXPECT_EQ(pos, 7);
    EXPECT_TRUE(file_seek(h, -2, Seek_current, &pos));
    EXPECT_EQ(pos, 5);
    char c;
    uint32_t got;
    EXPECT_TRUE(handle_read(h, &c, 1, &got));
    EXPECT_EQ(c, '5');
    EXPECT_TRUE(file_seek(h, 2, Seek_begin, &pos));
    EXPECT_EQ(pos, 2);
    EXPECT_FALSE(file_seek(h, -1, Seek_begin, &pos));
    EXPECT_EQ(last_error(), Err_invalid_parameter);
    EXPECT_EQ(handle_type(h), File_type_disk);

    handle copy;
    ASSERT_TRUE(handle_duplicate(h, &copy));
    EXPECT_NE(copy, h);
    EXPECT_GT(copy, 2);
    handle_close(h);
    EXPECT_EQ(handle_type(copy), File_type_disk);
    handle_close(copy);
    EXPECT_FALSE(handle_close(copy));
    EXPECT_EQ(last_error(), Err_invalid_handle);
    EXPECT_EQ(handle_type(copy), File_type_unknown);

    handle r, w;
    ASSERT_TRUE(pipe_create(&r, &w));
    EXPECT_EQ(handle_type(r), File_type_pipe);
    EXPECT_EQ(handle_type(w), File_type_pipe);
    EXPECT_FALSE(file_seek(r, 0, Seek_begin, nullptr));
    EXPECT_FALSE(is_console(r));
    handle_close(r);
    handle_close(w);

    handle null = file_open("/dev/null", Access_write, Open_existing);
    ASSERT_NE(null, invalid_handle);
    EXPECT_EQ(handle_type(null), File_type_char);
    EXPECT_FALSE(is_console(null));
    handle_close(null);
}

TEST_F(Files, Attributes) {
    write(at("plain"), "x", Create_new);
    write(at(".hidden"), "x", Create_new);
    write(at("ro"), "x", Create_new);
    fs::create_directories(dir / ".hdir");
    fs::permissions(at("ro"), fs::perms::owner_read | fs::perms::group_read);
    // The owner's write bit decides, so the superuser sees the attribute too.
    uint32_t ro = Attr_readonly;

    struct {
        std::string path;
        uint32_t attributes;
    } cases[] = {
        {at("plain"), Attr_normal},
        {at(".hidden"), Attr_hidden},
        {at("ro"), ro},
        {dir.string(), Attr_directory},
        {dir.string() + "/", Attr_directory},
        {at(".hdir"), Attr_directory | Attr_hidden},
        {at(".hdir") + "\\", Attr_directory | Attr_hidden},
        {at("."), Attr_directory},
        {"/", Attr_directory},
    };
    for (const auto &c : cases)
        EXPECT_EQ(file_attributes(c.path.c_str()), c.attributes) << c.path;
    EXPECT_EQ(file_attributes(at("missing").c_str()), invalid_attributes);
    EXPECT_EQ(last_error(), Err_file_not_found);
    EXPECT_EQ(file_attributes(at("missing/x").c_str()), invalid_attributes);
    EXPECT_EQ(last_error(), Err_path_not_found);
}

TEST_F(Files, CurrentDirectory) {
    std::string saved;
    ASSERT_TRUE(current_directory(&saved));
    ASSERT_TRUE(set_current_directory(dir.string().c_str()));
    std::string now;
    ASSERT_TRUE(current_directory(&now));
    EXPECT_EQ(now, fs::canonical(dir).string());
    EXPECT_FALSE(set_current_directory("no-such-directory"));
    EXPECT_EQ(last_error(), Err_file_not_found);
    ASSERT_TRUE(set_current_directory(saved.c_str()));
}

struct locale_case {
    const char *lc_all, *lc_ctype, *lang;
    int code_page;
};

TEST(CodePages, ConsoleCodePageFromTheLocale) {
    const locale_case cases[] = {
        {nullptr, nullptr, nullptr, 437},
        {nullptr, nullptr, "en_US.UTF-8", 65001},
        {nullptr, nullptr, "C", 437},
        {nullptr, "de_DE.utf8", "C", 65001},
        {"C", "de_DE.utf8", "en_US.UTF-8", 437},
        {"", "", "C.UTF-8", 65001},
        {"POSIX", nullptr, nullptr, 437},
        {"en_GB.ISO-8859-1", nullptr, nullptr, 437},
    };
    std::string saved[3];
    bool had[3];
    const char *names[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (int i = 0; i < 3; ++i)
        had[i] = env_get(names[i], &saved[i]);
    for (const locale_case &c : cases) {
        env_set("LC_ALL", c.lc_all);
        env_set("LC_CTYPE", c.lc_ctype);
        env_set("LANG", c.lang);
        EXPECT_EQ(console_code_page(), c.code_page)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
            << (c.lang ? c.lang : "-");
    }
    env_set("LANG", "en_US.UTF-8");
    env_set("LC_ALL", nullptr);
    env_set("LC_CTYPE", nullptr);
    EXPECT_EQ(cp437_to_console(0xDA), "\u250C");
    EXPECT_EQ(cp437_to_console(0xBF), "\u2510");
    EXPECT_EQ(cp437_to_console(0xC0), "\u2514");
    EXPECT_EQ(cp437_to_console(0xD9), "\u2518");
    EXPECT_EQ(cp437_to_console(0xC4), "\u2500");
    EXPECT_EQ(cp437_to_console(0xB3), "\u2502");
    EXPECT_EQ(cp437_to_console(0x81), "\u00FC");
    EXPECT_EQ(cp437_to_console('A'), "A");
    env_set("LANG", "C");
    EXPECT_EQ(cp437_to_console(0xDA), "\xDA");
    EXPECT_EQ(cp437_to_console('A'), "A");
    for (int i = 0; i < 3; ++i)
        env_set(names[i], had[i] ? saved[i].c_str() : nullptr);
}

TEST(CodePages, Utf8AndOtherPagesFoldAsciiOnly) {
    for (int page : {65001, 1252}) {
        char_tables t;
        build_char_tables(page, &t);
        for (int c = 0; c < 256; ++c) {
            int upper = c >= 'a' && c <= 'z' ? c - 32 : c;
            int lower = c >= 'A' && c <= 'Z' ? c + 32 : c;
            EXPECT_EQ(t.upper[c], upper) << page << " " << c;
            EXPECT_EQ(t.lower[c], lower) << page << " " << c;
        }
        EXPECT_EQ(t.type[0x81], 0) << page;
    }
}

TEST(CodePages, Page437FoldsItsAccentedLetters) {
    char_tables t;
    build_char_tables(437, &t);
    const uint8_t pairs[][2] = {{0x81, 0x9A}, {0x84, 0x8E}, {0x94, 0x99}, {0x82, 0x90},
                                {0x86, 0x8F}, {0x91, 0x92}, {0x87, 0x80}, {0xA4, 0xA5},
                                {'a', 'A'},   {'z', 'Z'}};
    for (const auto &p : pairs) {
        EXPECT_EQ(t.upper[p[0]], p[1]) << int(p[0]);
        EXPECT_EQ(t.lower[p[1]], p[0]) << int(p[1]);
        EXPECT_EQ(t.upper[p[1]], p[1]) << int(p[1]);
        EXPECT_EQ(t.lower[p[0]], p[0]) << int(p[0]);
        EXPECT_EQ(t.type[p[0]] & (Ct_lower | Ct_alpha), Ct_lower | Ct_alpha) << int(p[0]);
        EXPECT_EQ(t.type[p[1]] & (Ct_upper | Ct_alpha), Ct_upper | Ct_alpha) << int(p[1]);
    }
    // Box-drawing characters are no letters and stay as they are.
    EXPECT_EQ(t.upper[0xDA], 0xDA);
    EXPECT_EQ(t.type[0xDA] & Ct_alpha, 0);
    // Lower-case letters without a capital in the page stay too.
    EXPECT_EQ(t.upper[0x85], 0x85);
}

TEST(CodePages, AsciiClassesAreTheCLocales) {
    char_tables t;
    build_char_tables(65001, &t);
    struct {
        unsigned char c;
        uint16_t type;
    } cases[] = {
        {'A', Ct_upper | Ct_alpha},
        {'q', Ct_lower | Ct_alpha},
        {'7', Ct_digit},
        {' ', Ct_space | Ct_blank},
        {'\t', Ct_space | Ct_blank | Ct_cntrl},
        {'\n', Ct_space | Ct_cntrl},
        {'\r', Ct_space | Ct_cntrl},
        {'!', Ct_punct},
        {'~', Ct_punct},
        {'_', Ct_punct},
        {0x01, Ct_cntrl},
        {0x7F, Ct_cntrl},
    };
    for (const auto &c : cases)
        EXPECT_EQ(t.type[c.c], c.type) << int(c.c);
}

TEST(Identity, SystemAndProgram) {
    os_identity os = operating_system();
    EXPECT_EQ(os.platform_name, "Linux");
    EXPECT_GE(os.major, 2u);
    std::string self = own_path();
    EXPECT_EQ(fs::path(self).filename(), "platform_test");
    std::vector<std::string> argv = own_argv();
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(fs::path(argv[0]).filename(), "platform_test");
    EXPECT_FALSE(home_directory().empty());
    std::string saved;
    bool had = env_get("HOME", &saved);
    env_set("HOME", "/somewhere/else");
    EXPECT_EQ(home_directory(), "/somewhere/else");
    env_set("HOME", nullptr);
    EXPECT_FALSE(home_directory().empty()); // from the account database
    env_set("HOME", had ? saved.c_str() : nullptr);
}
