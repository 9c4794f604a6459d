#pragma once
// The lines of a resource file, LF or CR LF, numbered from 1, and the small
// field readers the files share.

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace rc {

class Lines {
public:
    explicit Lines(std::string_view text) : rest_(text) {}

    // The next line without its end; false after the last.
    bool next(std::string_view& line)
    {
        if (rest_.empty())
            return false;
        const size_t end = rest_.find('\n');
        line = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ++number_;
        return true;
    }
    int number() const { return number_; }

private:
    std::string_view rest_;
    int number_ = 0;
};

// A whole field as a decimal number (a sign only where allowed).
inline bool to_int(std::string_view field, int& value, bool signed_ok = true)
{
    if (field.empty() || (!signed_ok && field.front() == '-'))
        return false;
    const char* end = field.data() + field.size();
    auto [p, ec] = std::from_chars(field.data(), end, value);
    return ec == std::errc() && p == end;
}

inline std::vector<std::string_view> split_tabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

// A line of spaces and tabs only, or one with "#" in its first column.
inline bool blank_or_comment(std::string_view line)
{
    return line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#';
}

}  // namespace rc
