#pragma once
// A conversation transport for tests: it records everything our side sends
// and lets the test say what arrives while the end of the program waits.

#include <functional>
#include <string>
#include <vector>

#include "platform/dde.h"

struct DdeSent {
    std::string what;  // "initiate", "respond", "advise", "unadvise", "data", "terminate", "ask"
    DdeWindow to;      // none for an initiate
    std::string from_path;
    std::string app, topic;      // of an initiate or a respond
    std::vector<uint8_t> record;
};

class FakeDdeTransport : public DdeTransport {
public:
    bool is_connected = true;
    std::string name = ":1.1";
    std::vector<DdeSent> sent;
    std::vector<int> waits;            // the limit of every wait, in order
    std::vector<bool> wait_done;       // whether each ended with done()
    std::function<void()> during_wait;  // what arrives while a wait runs
    int flushes = 0;

    // What was sent, one line each: "terminate :1.7 /srv/1 from /org/...".
    std::vector<std::string> lines() const;

    bool connected() override { return is_connected; }
    std::string own_connection() override { return name; }
    void initiate(std::string_view from_path, std::string_view app, std::string_view topic) override;
    void respond(const DdeWindow& to, std::string_view from_path, std::string_view app,
                 std::string_view topic) override;
    void post(const DdeWindow& to, std::string_view from_path, DdePost what,
              const std::vector<uint8_t>& record) override;
    bool wait(const std::function<bool()>& done, int ms) override;
    void flush() override { ++flushes; }
    // Recorded as "ask" to partner; the test gives the answer.
    void ask_answering(const DdeWindow& partner, int ms) override;
    std::vector<int> ask_waits;
};
