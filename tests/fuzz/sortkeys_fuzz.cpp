// Sort's option words and key definitions, then the keys they define applied to lines.
// Input: option words separated by newlines, a line "--", then lines to compare.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "utils/sort/sort.h"

namespace {

bool scan(sort_options *o, const std::vector<std::string> &words) {
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        if (w.size() < 2 || (w[0] != '-' && w[0] != '+')) return true;
        parse_result r;
        if (apply_position_word(o, w.c_str(), w[0] == '-', &r)) {
            if (r != Parse_ok) return false;
            continue;
        }
        if (w[0] == '+') return false;
        for (size_t j = 1; j < w.size(); ++j) {
            char c = w[j];
            if (c == '-') break;
            const char *value = nullptr;
            if (std::strchr("otTk", c)) {
                if (j + 1 < w.size()) {
                    value = w.c_str() + j + 1;
                } else if (i + 1 < words.size()) {
                    value = words[++i].c_str();
                } else {
                    return false;
                }
                if (apply_option(o, c, value) != Parse_ok) return false;
                break;
            }
            if (apply_option(o, c, nullptr) != Parse_ok) return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t split = text.find("\n--\n");
    std::string head = split == std::string::npos ? text : text.substr(0, split);
    std::string body = split == std::string::npos ? "" : text.substr(split + 4);
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= head.size() && words.size() < 64) {
        size_t nl = head.find('\n', start);
        if (nl == std::string::npos) nl = head.size();
        words.push_back(head.substr(start, nl - start));
        start = nl + 1;
    }
    sort_options o;
    if (!scan(&o, words) || finish_options(&o) != Parse_ok) return 0;
    if (o.locale) return 0; // the collation is the C library's
    compare_context c;
    compare_setup(&c, &o);

    std::vector<std::string> lines;
    start = 0;
    while (start < body.size() && lines.size() < 16) {
        size_t nl = body.find('\n', start);
        size_t end = nl == std::string::npos ? body.size() : nl + 1;
        lines.push_back(body.substr(start, std::min<size_t>(end - start, max_line_length)));
        start = end;
    }
    size_t record = record_size(o);
    std::vector<std::vector<uint64_t>> storage;
    std::vector<line_record *> records;
    for (const std::string &l : lines) {
        storage.emplace_back((record + 7) / 8);
        line_record *r = reinterpret_cast<line_record *>(storage.back().data());
        r->text = l.data();
        r->length = uint16_t(l.size());
        size_t k = l.size();
        if (k && l[k - 1] == '\n') --k;
        r->key_length = uint16_t(k);
        fill_keys(o, r);
        for (size_t i = 0; i < o.keys.size(); ++i) {
            const key_def &key = o.keys[i];
            if (key.numeric) continue;
            text_place p = key_text(o, r, i);
            if (size_t(p.offset) + p.length > r->key_length) __builtin_trap();
        }
        records.push_back(r);
    }
    for (line_record *a : records) {
        for (line_record *b : records) {
            int x = compare_lines(c, a, b), y = compare_lines(c, b, a);
            if (x != -y) __builtin_trap();
            uint64_t pa = line_prefix(c, a), pb = line_prefix(c, b);
            if (pa != pb && (pa < pb ? -1 : 1) != x) __builtin_trap();
        }
    }
    return 0;
}
