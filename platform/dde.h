#pragma once
// The old platform's conversations between programs (DDE), as a seam.
//
// A window of a conversation is an address: the bus connection it lives on
// (a unique name such as ":1.42") and its object path. Our side posts
// through the installed DdeTransport; whatever arrives is handed to the
// DdeReceiver the transport was opened with. dbus/ implements the transport
// on the D-Bus session bus; tests install a recording fake. Without a
// transport nothing is sent and nothing arrives: the link simply never
// forms.
//
// The data record (DdeData) keeps the old platform's layout byte for byte,
// little-endian:
//   0  32 bits  length of the whole record
//   4  16 bits  status flags
//   6  16 bits  format
//   8  16 bits  offset of the item name (12)
//  10  16 bits  offset of the data (0 when there is none)
//  12           item name and its zero byte, then the data

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct DdeWindow {
    std::string connection;  // unique bus name; empty: no window
    std::string path;

    bool operator==(const DdeWindow&) const = default;
    explicit operator bool() const { return !connection.empty(); }
};

enum class DdePost { advise, unadvise, data, terminate };
// "Advise", "Unadvise", "Data", "Terminate".
const char* dde_post_name(DdePost what);

// Paths of this program's windows. Other programs choose their own.
inline constexpr std::string_view DDE_MAIN_CLIENT_PATH = "/org/tovik/Dde/main_client";
inline constexpr std::string_view DDE_PATH_ROOT = "/org/tovik/Dde";
std::string dde_conversation_path(int number);  // "/org/tovik/Dde/conversation/N"

enum : uint16_t {
    DDE_FNODATA = 4,  // status: an advise that wants no data with its notices
    DDEFMT_TEXT = 1,
};

// The record for item (none: no name and no terminator), status, format and
// data (empty: none). Empty when the offsets cannot hold the item.
std::vector<uint8_t> make_dde_data(std::optional<std::string_view> item, uint16_t status, uint16_t format,
                                   std::string_view data = {});

struct DdeRecord {
    uint16_t status = 0;
    uint16_t format = 0;
    std::string item;
    std::string data;
};

// A received record, checked before anything in it is used: at least 13
// bytes, its length field equal to the bytes received, the item name at 12
// and ended by a zero byte inside the record, the data offset 0 or just
// after that zero byte and inside the record. nullopt for anything else.
std::optional<DdeRecord> read_dde_data(const uint8_t* bytes, size_t size);
inline std::optional<DdeRecord> read_dde_data(const std::vector<uint8_t>& bytes)
{
    return read_dde_data(bytes.data(), bytes.size());
}

// What our side sends. Every post is sent without waiting for an answer.
class DdeTransport {
public:
    virtual ~DdeTransport() = default;

    virtual bool connected() = 0;
    virtual std::string own_connection() = 0;
    // A request for a conversation, to every program (WinDdeInitiate).
    virtual void initiate(std::string_view from_path, std::string_view app, std::string_view topic) = 0;
    // The answer to an initiate, from our window at from_path (WinDdeRespond).
    virtual void respond(const DdeWindow& to, std::string_view from_path, std::string_view app,
                         std::string_view topic) = 0;
    // A message to a partner window (WinDdePostMsg); no record for terminate.
    virtual void post(const DdeWindow& to, std::string_view from_path, DdePost what,
                      const std::vector<uint8_t>& record = {}) = 0;
    // Delivers what arrives until done() holds or ms milliseconds have
    // passed, keeping the windows drawn. Returns done().
    virtual bool wait(const std::function<bool()>& done, int ms) = 0;
    // Returns once everything posted so far has reached the bus.
    virtual void flush() = 0;
    // Asks whether the partner's connection still answers: the receiver's
    // answered() tells, within ms milliseconds. Nothing without a bus.
    virtual void ask_answering(const DdeWindow& /*partner*/, int /*ms*/) {}
};

// What arrives. The sender is who the bus says it is: its connection comes
// from the message, never from an argument.
class DdeReceiver {
public:
    virtual ~DdeReceiver() = default;

    virtual void initiate(const DdeWindow& from, const std::string& app, const std::string& topic) = 0;
    virtual void initiate_ack(std::string_view to_path, const DdeWindow& server, const std::string& app,
                              const std::string& topic) = 0;
    // record is empty for terminate.
    virtual void posted(std::string_view to_path, DdePost what, const DdeWindow& from,
                        const std::vector<uint8_t>& record) = 0;
    // The connection has left the bus, taking its windows with it.
    virtual void connection_gone(const std::string& connection) = 0;
    // What ask_answering found out about partner.
    virtual void answered(const DdeWindow& /*partner*/, bool /*answers*/) {}
};

// The most conversations a program holds for other programs at once: each
// window of a partner has one, and an initiate beyond these goes unanswered.
inline constexpr size_t DDE_CONVERSATION_LIMIT = 64;

// The installed transport; one that is never connected until a program or
// a test installs its own.
DdeTransport& dde_transport();
void set_dde_transport(DdeTransport* transport);  // nullptr: none
