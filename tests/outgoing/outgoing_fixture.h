#pragma once
// Shared pieces of the outgoing-mail tests: a queue for user joe at mybox,
// message streams from text, the queue's files, a fixed clock and zone.

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings.h"
#include "settings/options.h"
#include "mailbox/mailbox.h"
#include "outgoing/outgoing.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "support/core_test.h"

// Sets "TZ" (or unsets it) for one scope and the zone rules with it.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz)
    {
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        set(tz);
    }
    ~ZoneGuard() { set(saved_ ? saved_->c_str() : nullptr); }
    static void set(const char* tz)
    {
        if (tz)
            ::setenv("TZ", tz, 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        reset_date_zone();
    }

private:
    std::optional<std::string> saved_;
};

// The calendar time of a UTC date.
inline std::time_t utc_time(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return ::timegm(&t);
}

// A binary stream holding bytes, rewound.
inline std::unique_ptr<FileStream> stream_with(const std::string& bytes)
{
    auto s = FileStream::open_temporary();
    s->write(bytes);
    s->rewind();
    return s;
}

// A recipient list whose order is the one given.
inline RecipientList make_list(std::initializer_list<std::pair<const char*, const char*>> addresses)
{
    std::vector<std::pair<const char*, const char*>> v(addresses);
    RecipientList list = nullptr;
    for (auto it = v.rbegin(); it != v.rend(); ++it)
        add_recipient(&list, it->first, it->second);
    return list;
}

inline std::vector<std::string> list_addresses(RecipientList list)
{
    std::vector<std::string> out;
    for (Recipient* r = list; r; r = r->next)
        out.push_back(r->local_part + "@" + r->host_part);
    return out;
}

class OutgoingTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        zone_ = std::make_unique<ZoneGuard>("EST5EDT");
        // Tuesday 5 June 2001, 09:04:03 local time.
        set_time_for_tests(utc_time(2001, 6, 5, 13, 4, 3));
    }
    void TearDown() override
    {
        CoreTest::TearDown();
        zone_.reset();
    }

    // User joe at mybox, plus extra configuration lines.
    void setup(std::string_view extra = {})
    {
        std::string lines = "user joe\n";
        lines += extra;
        standard_setup(lines);
        mailbox_state.mailbox_name = "joe";
    }

    std::string in_queue(std::string_view name) const { return queue + "/" + std::string(name); }
    std::string queue_file(std::string_view name) const { return read_file(in_queue(name)); }
    // The names in the queue directory.
    std::set<std::string> queue_names() const
    {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(queue))
            names.insert(e.path().filename().string());
        return names;
    }

    std::unique_ptr<ZoneGuard> zone_;
};

// The date of the fixed clock in EST5EDT, and its header line.
inline const char* const fixed_date = "Tue, 05 Jun 01 09:04:03 EST\n";
inline std::string fixed_date_line()
{
    return std::string("Date: ") + fixed_date;
}
