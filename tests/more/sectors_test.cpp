// The sector tools' pure parts: the command line, sector lists, the boot record, the
// serial number and the dummy file system's layout.
#include <cstring>
#include <gtest/gtest.h>

#include "utils/sectors/cmdline.h"
#include "utils/sectors/diskfmt.h"

namespace {

struct list_case {
    const char *text;
    const char *message; // null: parses
    size_t position;     // where the context begins
};

TEST(SectorList, ErrorsNameTheirPlace) {
    const list_case cases[] = {
        {"(0,0,1)", nullptr, 0},
        {"(0 0 1) (1,1,1)", nullptr, 0},
        {"(0,0,1)-(1,1,17),(5)", nullptr, 0},
        {"(0,0,0) - ()", nullptr, 0},
        {"(,,3)", nullptr, 0},
        {"(0x10, 010, 9)", nullptr, 0},
        {"(-1,-1,-1)", nullptr, 0},
        {"", nullptr, 0},
        {"(x,0,0)", Msg_garbled_cylinder, 1},
        {"(1,y)", Msg_garbled_head, 3},
        {"(1,2,3z)", Msg_garbled_sector, 6},
        {"(09)", Msg_garbled_cylinder, 1},
        {"(0,0,0", Msg_missing_paren, 6},
        {"(0 1 2 3)", Msg_missing_paren, 7},
        {"(0,0,0)-5", Msg_garbled_range, 8},
        {"(0,0,0)-", Msg_garbled_range, 8},
        {"junk", Msg_garbled_range, 0},
        {"(1) junk", Msg_garbled_range, 4},
        {"(99999999999)", Msg_garbled_cylinder, 1},
    };
    for (const list_case &c : cases) {
        std::vector<sector_item> items;
        parse_failure f;
        bool ok = parse_sector_list(c.text, &items, &f);
        EXPECT_EQ(ok, c.message == nullptr) << c.text;
        if (c.message && !ok) {
            EXPECT_STREQ(f.message, c.message) << c.text;
            EXPECT_EQ(f.position, c.position) << c.text;
        }
    }
}

TEST(SectorList, OmittedOrdinatesAreZeroOrHighestAtTheEndOfARange) {
    std::vector<sector_item> items;
    parse_failure f;
    ASSERT_TRUE(parse_sector_list("(5)-(), (0x10,010,-1)", &items, &f));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].range);
    EXPECT_EQ(items[0].first.cylinder.value, 5);
    EXPECT_FALSE(items[0].first.head.highest);
    EXPECT_EQ(items[0].first.sector.value, 0);
    EXPECT_TRUE(items[0].last.cylinder.highest);
    EXPECT_TRUE(items[0].last.head.highest);
    EXPECT_TRUE(items[0].last.sector.highest);
    EXPECT_FALSE(items[1].range);
    EXPECT_EQ(items[1].first.cylinder.value, 16);
    EXPECT_EQ(items[1].first.head.value, 8);
    EXPECT_TRUE(items[1].first.sector.highest);
    EXPECT_EQ(items[1].position, 8u);
}

TEST(SectorCommandLine, OptionsWithAndWithoutBlanks) {
    struct cl_case {
        const char *text;
        bool ok, usage, help;
        int drive;
        const char *list;
    };
    const cl_case cases[] = {
        {"-dcn foo a:", true, false, false, 1, ""},
        {"-d -c -nfoo b:(0,0,1)", true, false, false, 2, "(0,0,1)"},
        {"-N18 -s 512 -t0x50 a: (0,0,0)-(1,1,1)", true, false, false, 1, "(0,0,0)-(1,1,1)"},
        {"-Z! a:", true, false, false, 1, ""},
        {"-Z a:", true, true, false, 0, ""},
        {"-q", true, true, false, 0, ""},
        {"-h", true, false, true, 0, ""},
        {"-- -h", true, false, false, 0, "-h"},
        {"(0,0,1)", true, false, false, 0, "(0,0,1)"},
        {"-N abc", false, false, false, 0, ""},
        {"-n", false, false, false, 0, ""},
        {"-n a.b", false, false, false, 0, ""},
    };
    for (const cl_case &c : cases) {
        sector_options o;
        parse_failure f;
        bool ok = parse_command_line(c.text, "abcdEfFHLTvxzZnVNst", "-", &o, &f);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (!ok) continue;
        EXPECT_EQ(o.usage, c.usage) << c.text;
        EXPECT_EQ(o.help, c.help) << c.text;
        if (c.usage || c.help) continue;
        EXPECT_EQ(o.drive, c.drive) << c.text;
        EXPECT_EQ(o.list, c.list) << c.text;
    }
    sector_options o;
    parse_failure f;
    ASSERT_TRUE(parse_command_line("-dcnfoo -V label -N18 -t80 a:", "abcdEfFHLTvxzZnVNst", "-", &o, &f));
    EXPECT_EQ(o.name, "FOO");
    EXPECT_EQ(o.volid, "LABEL");
    EXPECT_EQ(o.per_track, 18);
    EXPECT_EQ(o.tracks, 80);
    EXPECT_TRUE(o.flag['d'] && o.flag['c']);
    EXPECT_FALSE(parse_command_line("-N 12x", "N", "-", &o, &f));
    EXPECT_STREQ(f.message, Msg_bad_numeric);
    EXPECT_EQ(f.position, 3u);
}

TEST(SectorCommandLine, RefusedNameCharacters) {
    for (const char *bad : {"a/b", "a\\b", "x[", "]", ":", "|", "<", ">", "+", "=", ";", ",",
                            "&", "*", ".", "\"q"})
        EXPECT_FALSE(valid_file_name(bad)) << bad;
    EXPECT_TRUE(valid_file_name("BINDATA"));
    EXPECT_TRUE(valid_file_name("x-1_2"));
}

TEST(SectorNumbers, DecimalHexOctal) {
    struct n_case {
        const char *text;
        bool ok;
        int64_t value;
    } cases[] = {{"12", true, 12}, {"0x1F", true, 31}, {"017", true, 15}, {"0", true, 0},
                 {"-3", true, -3}, {"0x", false, 0},  {"08", false, 0},  {"x", false, 0},
                 {"4294967296", false, 0}};
    for (const n_case &c : cases) {
        size_t at = 0;
        int64_t v = 0;
        EXPECT_EQ(scan_number(c.text, &at, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(BootRecord, BytesOfAHighDensityDiskette) {
    std::vector<uint8_t> b = make_boot_record(geometry_of(Format_1440), 0x12345678);
    ASSERT_EQ(b.size(), 512u);
    const uint8_t head[] = {0xEB, 0x3C, 0x90, 'B', 'r', 'e', 'n', 'l', 'o', 'w', 'e',
                            0x00, 0x02, 1, 1, 0, 2, 224, 0, 0x40, 0x0B, 0xF0, 9, 0,
                            18, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x29,
                            0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(b.data(), head, sizeof head), 0);
    EXPECT_EQ(std::memcmp(&b[43], "NO NAME    FAT12   ", 19), 0);
    EXPECT_EQ(b[510], 0x55);
    EXPECT_EQ(b[511], 0xAA);
    std::string code(b.begin() + 62, b.begin() + 345);
    EXPECT_NE(code.find("Non-system disk or disk error.\r\nReplace and strike any key when ready.\r\n"),
              std::string::npos);
    for (size_t i = 345; i < 510; ++i)
        ASSERT_EQ(b[i], 0) << i;
    // The message pointer of the boot code points at the message.
    size_t message = code.find("Non-system") + 62;
    EXPECT_EQ(b[62 + 12] | b[62 + 13] << 8, 0x7C00 + int(message));
}

TEST(BootRecord, EveryStandardFormatsParameterBlock) {
    for (int f = 0; f < Format_count; ++f) {
        const disk_format &d = standard_formats[f];
        std::vector<uint8_t> b = make_boot_record(geometry_of(format_id(f)), 0);
        parameter_block p = read_parameter_block(b.data());
        EXPECT_EQ(p.total16, d.total_sectors) << d.name;
        EXPECT_EQ(p.per_track, d.per_track) << d.name;
        EXPECT_EQ(p.per_cluster, d.per_cluster) << d.name;
        EXPECT_EQ(p.root_entries, d.root_entries) << d.name;
        EXPECT_EQ(p.media, d.media) << d.name;
        EXPECT_EQ(p.per_fat, d.per_fat) << d.name;
        EXPECT_EQ(p.heads, 2) << d.name;
        EXPECT_EQ(format_by_size(uint64_t(d.total_sectors) * 512), f);
        EXPECT_TRUE(looks_like_boot_record(b.data(), b.size()));
    }
}

TEST(VolumeSerial, FromTheSystemTimesBytes) {
    platform::system_time t{2026, 12, 5, 25, 11, 30, 15, 250};
    EXPECT_EQ(volume_serial(t), 0x2b9c6c58u);
    EXPECT_EQ(volume_serial(platform::system_time{0, 0, 0, 0, 0, 0, 0, 0}), 0xb16ec22du);
}

TEST(DummyFileSystem, FatChainAndDirectoryEntries) {
    disk_geometry g = geometry_of(Format_720); // two sectors a cluster
    platform::system_time now{2026, 12, 5, 25, 13, 45, 58, 0};
    dummy_volume v;
    v.label = "MYDISK";
    v.extension = "007";
    std::vector<uint8_t> area = make_system_area(g, 1, v, 3000, now);
    fat_layout l = layout_of(g);
    EXPECT_EQ(l.data_start, 1u + 2 * 3 + 7);
    ASSERT_EQ(area.size(), size_t(l.data_start) * 512);
    const uint8_t *fat = &area[512];
    // 3000 bytes in 1024-byte clusters: 2 -> 3 -> 4 -> end.
    EXPECT_EQ(fat[0], 0xF9);
    EXPECT_EQ(fat[1], 0xFF);
    EXPECT_EQ(fat[2], 0xFF);
    auto entry = [&](uint32_t c) {
        unsigned v16 = fat[c * 3 / 2] | fat[c * 3 / 2 + 1] << 8;
        return c & 1 ? v16 >> 4 : v16 & 0xFFF;
    };
    EXPECT_EQ(entry(2), 3u);
    EXPECT_EQ(entry(3), 4u);
    EXPECT_EQ(entry(4), 0xFFFu);
    EXPECT_EQ(entry(5), 0u);
    EXPECT_EQ(std::memcmp(fat, &area[512 * 4], 512 * 3), 0) << "the two FATs agree";
    const uint8_t *root = &area[size_t(l.root_start) * 512];
    EXPECT_EQ(std::memcmp(root, "MYDISK     ", 11), 0);
    EXPECT_EQ(root[11], 0x08);
    EXPECT_EQ(std::memcmp(root + 32, "BINDATA 007", 11), 0);
    EXPECT_EQ(root[32 + 26], 2);
    EXPECT_EQ(root[32 + 28] | root[32 + 29] << 8, 3000);
    uint16_t time = uint16_t(root[32 + 22] | root[32 + 23] << 8);
    uint16_t date = uint16_t(root[32 + 24] | root[32 + 25] << 8);
    EXPECT_EQ(time, 29 | 45 << 5 | 13 << 11);
    EXPECT_EQ(date, 25 | 12 << 5 | 46 << 9);
    EXPECT_EQ(std::memcmp(&area[43], "MYDISK     ", 11), 0) << "the boot record carries the label";
}

TEST(DummyFileSystem, EmptyFileHasNoEntryUnlessAsked) {
    disk_geometry g = geometry_of(Format_1440);
    fat_layout l = layout_of(g);
    dummy_volume v;
    std::vector<uint8_t> area = make_system_area(g, 1, v, 0, {});
    EXPECT_EQ(area[size_t(l.root_start) * 512], 0);
    v.list_empty = true;
    area = make_system_area(g, 1, v, 0, {});
    const uint8_t *e = &area[size_t(l.root_start) * 512];
    EXPECT_EQ(std::memcmp(e, "BINDATA    ", 11), 0);
    EXPECT_EQ(e[26], 0);
    EXPECT_EQ(e[28], 0);
}

TEST(CustomGeometry, SmallDisksStillGetAFileSystem) {
    disk_geometry g = custom_geometry(1, 2, 9, 512);
    EXPECT_LT(g.standard, 0);
    fat_layout l = layout_of(g);
    EXPECT_GT(l.clusters, 0u);
    EXPECT_GE(uint64_t(g.per_fat) * 512, (l.clusters + 2) * 3 / 2);
    EXPECT_EQ(custom_geometry(80, 2, 18, 512).standard, Format_1440);
}

} // namespace
