#include "link/link.h"

#include <algorithm>

#include "mailbox/mailbox.h"
#include "platform/window_system.h"

LinkState link_state;

namespace {

constexpr std::string_view SERVER_APP = "Hadro";
constexpr std::string_view OWN_APP = "Tovik";
constexpr std::string_view TOPIC = "MAIL";

std::function<std::chrono::steady_clock::time_point()> clock_for_tests;

std::chrono::steady_clock::time_point now()
{
    return clock_for_tests ? clock_for_tests() : std::chrono::steady_clock::now();
}

// Anyone on the bus can call InitiateAck: only the answers to an initiate
// of ours, while they are due, are answers.
bool answers_awaited()
{
    return link_state.initiate_sent &&
           now() - *link_state.initiate_sent <= std::chrono::milliseconds(DDE_ANSWER_WAIT_MS);
}

void post_from_main_client(const DdeWindow& to, DdePost what, const std::vector<uint8_t>& record = {})
{
    dde_transport().post(to, DDE_MAIN_CLIENT_PATH, what, record);
}

void post_item(DdePost what, const std::string& item)
{
    if (!dde_linked())
        return;
    post_from_main_client(link_state.dde_server, what, make_dde_data(item, DDE_FNODATA, DDEFMT_TEXT));
}

bool remove_refused(const DdeWindow& window)
{
    auto& refused = link_state.refused;
    auto it = std::find(refused.begin(), refused.end(), window);
    if (it == refused.end())
        return false;
    refused.erase(it);
    return true;
}

void unlink()
{
    link_state.dde_server = {};
    link_state.server_asked.reset();
    window_system().set_network_link(false);
}

// The lines of mail taken in since the list was built go to its end, so a
// user looking at the list sees the mail the moment it is announced.
void list_new_mail()
{
    WindowSystem& ws = window_system();
    if (!ws.list_exists() || !mailbox_open())
        return;
    for (int number = ws.list_count() + 1; number <= mailbox_state.message_count; ++number)
        ws.list_insert_end(summary_line(number));
}

// --- The main client ---------------------------------------------------------

void main_client_initiate_ack(const DdeWindow& server, const std::string& app, const std::string& topic)
{
    // Only the network program is linked to. Anything else is left without
    // an answer: a terminate would come back to an unlinked main client.
    if (app != SERVER_APP || topic != TOPIC || server == link_state.dde_server || !answers_awaited())
        return;
    if (dde_linked()) {
        // A flood of answers within the time gets no more than a few.
        if (link_state.refused.size() >= DDE_REFUSED_LIMIT)
            return;
        post_from_main_client(server, DdePost::terminate);
        link_state.refused.push_back(server);
        return;
    }
    link_state.dde_server = server;
    window_system().set_network_link(true);
    window_system().post_client_request(REQUEST_ADVISE, mailbox_state.mailbox_name);
}

void main_client_data(const std::vector<uint8_t>& bytes)
{
    // Whoever sends it: any data message means mail may be waiting.
    std::optional<DdeRecord> record = read_dde_data(bytes);
    if (!record)
        return;
    if (record->item == mailbox_state.mailbox_name)
        window_system().show_new_mail_icon();
    if (absorb_new_mail() == 1)
        list_new_mail();
}

void main_client_terminate(const DdeWindow& from)
{
    if (dde_linked() && from == link_state.dde_server) {
        post_from_main_client(from, DdePost::terminate);
        unlink();
        return;
    }
    if (remove_refused(from) || dde_linked() || link_state.ending)
        return;  // an answer, or a window never linked: nothing may bounce
    window_system().close_without_question();
}

void main_client_initiate(const DdeWindow& from, const std::string& app, const std::string& topic)
{
    DdeTransport& transport = dde_transport();
    if (from.connection == transport.own_connection() && from.path == DDE_MAIN_CLIENT_PATH)
        return;  // our own broadcast
    if (topic != TOPIC || link_state.ending)
        return;
    // No initiate of ours answers one: a flood of them would make us flood
    // the bus. The timer's round looks for the network program anyway.
    if (!app.empty() && app != OWN_APP)
        return;
    // One conversation per partner window: a new initiate from it replaces
    // the one before, which its partner has given up. Beyond the limit
    // nobody more is answered.
    std::erase_if(link_state.conversations, [&](const auto& entry) { return entry.second.partner == from; });
    if (link_state.conversations.size() >= DDE_CONVERSATION_LIMIT)
        return;
    const std::string path = dde_conversation_path(++link_state.conversations_made);
    link_state.conversations[path] = DdeConversation{from, std::nullopt, false};
    transport.respond(from, path, OWN_APP, TOPIC);
}

// --- The "DDE" conversation windows --------------------------------------------

void conversation_message(const std::string& path, DdeConversation& conversation, DdePost what,
                          const std::vector<uint8_t>& bytes)
{
    switch (what) {
    case DdePost::advise:
    case DdePost::unadvise: {
        std::optional<DdeRecord> record = read_dde_data(bytes);
        if (!record)
            return;
        if (what == DdePost::advise)
            conversation.item = record->item;
        else
            conversation.item.reset();
        return;
    }
    case DdePost::terminate:
        if (!conversation.ending)
            dde_transport().post(conversation.partner, path, DdePost::terminate);
        if (link_state.ending)
            conversation.partner = {};  // the end wait looks at it
        else
            link_state.conversations.erase(path);
        return;
    case DdePost::data:
        return;
    }
}

bool conversations_answered()
{
    for (const auto& [path, conversation] : link_state.conversations)
        if (conversation.ending && conversation.partner)
            return false;
    return true;
}

// --- Delivery ---------------------------------------------------------------------

class LinkReceiver final : public DdeReceiver {
public:
    void initiate(const DdeWindow& from, const std::string& app, const std::string& topic) override
    {
        main_client_initiate(from, app, topic);
    }

    void initiate_ack(std::string_view to_path, const DdeWindow& server, const std::string& app,
                      const std::string& topic) override
    {
        if (to_path == DDE_MAIN_CLIENT_PATH)
            main_client_initiate_ack(server, app, topic);
    }

    void posted(std::string_view to_path, DdePost what, const DdeWindow& from,
                const std::vector<uint8_t>& record) override
    {
        if (to_path == DDE_MAIN_CLIENT_PATH) {
            if (what == DdePost::data)
                main_client_data(record);
            else if (what == DdePost::terminate)
                main_client_terminate(from);
            return;
        }
        auto it = link_state.conversations.find(std::string(to_path));
        // A conversation window hears its partner only.
        if (it != link_state.conversations.end() && it->second.partner && it->second.partner == from)
            conversation_message(it->first, it->second, what, record);
    }

    void answered(const DdeWindow& partner, bool answers) override
    {
        if (!dde_linked() || partner != link_state.dde_server)
            return;
        link_state.server_asked.reset();
        // A server that no longer answers (stopped, or its connection deaf)
        // would keep the link for ever: it counts as its terminate.
        if (!answers)
            main_client_terminate(partner);
    }

    void connection_gone(const std::string& connection) override
    {
        // As a terminate from each of its windows, to the windows that had
        // one as partner only: never to an unlinked main client.
        if (dde_linked() && link_state.dde_server.connection == connection)
            unlink();
        std::erase_if(link_state.refused, [&](const DdeWindow& w) { return w.connection == connection; });
        for (auto it = link_state.conversations.begin(); it != link_state.conversations.end();) {
            DdeConversation& conversation = it->second;
            if (conversation.partner.connection != connection) {
                ++it;
            } else if (link_state.ending) {
                conversation.partner = {};
                ++it;
            } else {
                it = link_state.conversations.erase(it);
            }
        }
    }
};

LinkReceiver receiver;

}  // namespace

bool dde_linked()
{
    return static_cast<bool>(link_state.dde_server);
}

void reset_link_state()
{
    link_state = LinkState{};
    clock_for_tests = nullptr;
}

void set_link_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> clock)
{
    clock_for_tests = std::move(clock);
}

void try_to_link()
{
    if (!dde_linked())
        link_command();
}

void link_command()
{
    link_state.initiate_sent = now();
    dde_transport().initiate(DDE_MAIN_CLIENT_PATH, SERVER_APP, TOPIC);
}

void link_timer_round()
{
    if (!dde_linked()) {
        window_system().post_client_request(REQUEST_LINK, {});
        return;
    }
    if (link_state.server_asked) {
        // The answer is due within its time; one that never came back
        // (lost, or our own connection deaf) is no answer either.
        if (now() - *link_state.server_asked < 2 * std::chrono::milliseconds(DDE_SERVER_WAIT_MS))
            return;
        link_receiver().answered(link_state.dde_server, false);
        return;
    }
    link_state.server_asked = now();
    dde_transport().ask_answering(link_state.dde_server, DDE_SERVER_WAIT_MS);
}

void advise_request(const std::string& item)
{
    if (!dde_linked())
        return;
    post_item(DdePost::advise, item);
    // A delivery finished after the mailbox was read and before the server
    // heard this is never announced, and while linked nothing polls.
    if (!item.empty() && item == mailbox_state.mailbox_name)
        window_system().post_client_request(REQUEST_LOOK_FOR_MAIL, {});
}

void take_in_unannounced_mail()
{
    if (mailbox_changed() != 1 || absorb_new_mail() != 1)
        return;
    window_system().show_new_mail_icon();
    list_new_mail();
}

void unadvise_request(const std::string& item)
{
    post_item(DdePost::unadvise, item);
}

void end_link()
{
    DdeTransport& transport = dde_transport();
    link_state.ending = true;
    for (auto& [path, conversation] : link_state.conversations) {
        if (!conversation.partner)
            continue;
        transport.post(conversation.partner, path, DdePost::terminate);
        conversation.ending = true;
    }
    // One wait for all of them, so many partners cost no more than one.
    if (!conversations_answered())
        transport.wait(conversations_answered, DDE_END_WAIT_MS);
    link_state.conversations.clear();
    transport.flush();
}

DdeReceiver& link_receiver()
{
    return receiver;
}
