#pragma once
// The link with the network program, and the conversations other programs
// start with this one on the topic "MAIL".
//
//   link.cpp  the LinkState record, the link requests, the messages that
//             reach the main client and the "DDE" conversation windows,
//             the end of the conversations at program end
//
// The main client links as a client to the first window that answers its
// initiate for "Hadro" on "MAIL", asks it for notices about the open
// mailbox, and takes each data message as the sign of new mail. Other
// programs that initiate on "MAIL" get a conversation window answering as
// "Tovik" that remembers what it is advised and never sends data.
//
// Everything goes through the installed transport (platform/dde.h) and
// runs on the main thread; the window side goes through the window-system
// seam.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dde.h"

// The request that tries to link, posted to the main window like the advise
// and unadvise requests of the mailbox.
enum : int {
    REQUEST_LINK = 6,
    REQUEST_LOOK_FOR_MAIL = 12,  // once the open mailbox is advised
};

enum : int {
    DDE_END_WAIT_MS = 3000,      // for a partner's answer at program end
    DDE_ANSWER_WAIT_MS = 5000,   // answers to an initiate of ours are taken this long
    DDE_SERVER_WAIT_MS = 10000,  // for the linked server to show it still answers
    DDE_REFUSED_LIMIT = 16,      // servers turned away whose terminate is awaited
};

struct DdeConversation {
    DdeWindow partner;                 // none once the conversation has ended
    std::optional<std::string> item;   // the item advised, or none
    bool ending = false;               // our terminate is waiting for its answer
};

struct LinkState {
    DdeWindow dde_server;              // the linked server window, or none
    // Servers turned away with a terminate: their answer ends nothing.
    std::vector<DdeWindow> refused;
    // Conversations by window path, at most one per partner window and
    // DDE_CONVERSATION_LIMIT in all.
    std::map<std::string, DdeConversation> conversations;
    int conversations_made = 0;
    bool ending = false;               // the program is ending
    // When our last initiate went out: an InitiateAck is taken only as an
    // answer to it, for DDE_ANSWER_WAIT_MS.
    std::optional<std::chrono::steady_clock::time_point> initiate_sent;
    // When the server was asked whether it still answers, until it is told.
    std::optional<std::chrono::steady_clock::time_point> server_asked;
};

extern LinkState link_state;

bool dde_linked();
void reset_link_state();  // back to program start (tests)
// The clock the answers to an initiate are timed by (tests; none: steady).
void set_link_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> clock);

// Tries to link unless linked already.
void try_to_link();
// The Link command: tries to link without asking whether a link stands.
void link_command();
// The new-mail timer's round: unlinked, a link is tried (REQUEST_LINK);
// linked, the server is asked whether it still answers, and one that does
// not counts as its terminate. The poll itself goes on either way.
void link_timer_round();
// Advises or unadvises item with the server; dropped while not linked.
// An advise of the open mailbox posts REQUEST_LOOK_FOR_MAIL, whose handler
// is take_in_unannounced_mail: what was delivered since the mailbox was read
// is taken in as an announcement would take it.
void advise_request(const std::string& item);
void unadvise_request(const std::string& item);
void take_in_unannounced_mail();
// Program end: every conversation window terminates its conversation and
// waits for the partner's answer, DDE_END_WAIT_MS at most in all; then
// whatever was posted is flushed to the bus.
void end_link();

// Where the transport delivers what arrives for this program.
DdeReceiver& link_receiver();
