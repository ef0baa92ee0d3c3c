// The command line of sectout and sectin, read character by character so that option
// values, the drive and the sector list may be written with or without blanks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An ordinate of a sector address; "highest" is the disk's last value.
struct sector_ordinate {
    int64_t value = 0;
    bool highest = false;
};
struct sector_address {
    sector_ordinate cylinder, head, sector;
};
struct sector_item {
    sector_address first;
    bool range = false;
    sector_address last;
    size_t position = 0; // where the item begins in the text, for messages
};

// A failure while reading the command line: the message (starting ":  ") and, for the
// messages that quote it, where the context begins.
struct parse_failure {
    const char *message = nullptr;
    bool has_context = false;
    size_t position = 0;
};

inline constexpr char Msg_garbled_cylinder[] = ":  Garbled cylinder number.  Context is '";
inline constexpr char Msg_garbled_head[] = ":  Garbled head number.  Context is '";
inline constexpr char Msg_garbled_sector[] = ":  Garbled sector number.  Context is '";
inline constexpr char Msg_missing_paren[] = ":  Missing right parenthesis.  Context is '";
inline constexpr char Msg_garbled_range[] = ":  Garbled range.  Context is '";
inline constexpr char Msg_bad_range[] = ":  Bad sector range.  Context is '";
inline constexpr char Msg_bad_numeric[] = ":  Bad numeric option.  Context is '";
inline constexpr char Msg_missing_name[] = ":  The filename following a -n or -V option was missing.";
inline constexpr char Msg_bad_name[] = ":  The filename following a -n or -V option isn't valid.";

// A number at text[*at]: decimal, hexadecimal after "0x", octal after a leading "0",
// with an optional minus sign. Advances past it; false (at unchanged) when there is none
// or it does not fit in 32 bits.
bool scan_number(std::string_view text, size_t *at, int64_t *value);

// Parses a sector list. False with the failure filled in.
bool parse_sector_list(std::string_view text, std::vector<sector_item> *items,
                       parse_failure *failure);

struct sector_options {
    // Flags by letter: a b c d E f F H L T v x z, and Z (given as "Z!").
    bool flag[128] = {};
    bool has_name = false, has_volid = false;
    std::string name, volid;
    int64_t per_track = 0, sector_size = 0, tracks = 0; // 0: not given
    int drive = 0;                                      // 1 = a; 0: not given
    std::string list;                                   // the sector list text
    size_t list_position = 0;                           // where it begins in the command line
    bool help = false, usage = false;
};

// Scans the command line (the arguments joined by blanks). `letters` are the flag
// letters the program knows; "n", "V", "N", "s", "t" take values where `letters` has
// them. A usage error or help sets usage or help; other failures return false.
bool parse_command_line(std::string_view text, std::string_view letters,
                        std::string_view introducers, sector_options *options,
                        parse_failure *failure);

// A name given to -n or -V: no blank or any of " / \ [ ] : | < > + = ; , & * .
bool valid_file_name(std::string_view name);
