#pragma once
// A spool with fred's mailbox, the index allocated, and ways to read back
// the working copy.

#include <functional>
#include <string>
#include <sys/stat.h>
#include <string_view>
#include <vector>

#include "mailbox/mailbox.h"
#include "support/core_test.h"

class MailboxTest : public CoreTest {
protected:
    void SetUp() override;

    // standard_setup with extra settings lines, then the index and fred's
    // spool mailbox as start-up leaves them.
    void setup(std::string_view extra_lines = {});
    // Writes fred's mailbox file: text with LF turned into CR LF.
    void write_mailbox(std::string_view text);
    // Writes the file, opens it and checks the index invariants.
    void open_text(std::string_view text);

    std::string mailbox_path() const { return mailbox_state.mailbox_path; }
    std::string mailbox_bytes() const { return read_file(mailbox_state.mailbox_path); }
    // The bytes of the working copy, and of message n in it.
    static std::string working_copy_bytes();
    static std::string message_bytes(int n);
    // Entry 1 at 0, each entry where the previous ends, the working copy
    // ending with the last one, each message beginning with "From ".
    static void expect_index_invariants();

    // The names in the spool directory (or another one).
    std::vector<std::string> spool_entries() const { return directory_entries(spool); }
    static struct stat status_of(const std::string& path);
};

// With TMPDIR a directory of the test's own, where private copies go.
class PrivateTmpMailboxTest : public MailboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string tmp;
};

// The message with a "From " line, headers, an empty line and body.
std::string message(std::string_view from_line, std::vector<std::string> headers, std::string_view body);
