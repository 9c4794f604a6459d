#pragma once
// Another user of this machine, made for one test with useradd and removed
// with it: the member of the mail group who plants files in the spool. Only
// root can make one; tests skip without it.

#include <sys/types.h>

#include <functional>
#include <string>

class SecondUser {
public:
    SecondUser();   // none unless the tests run as root
    ~SecondUser();
    SecondUser(const SecondUser&) = delete;
    SecondUser& operator=(const SecondUser&) = delete;

    bool made() const { return made_; }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Runs scenario as this user in a child process: what went wrong, or "".
    std::string run_as(const std::function<std::string()>& scenario) const;
    // Makes path (a link too, not what it names) this user's.
    bool own(const std::string& path) const;

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool made_ = false;
};

// Skips the test when no second user can be made.
#define SKIP_WITHOUT(user)                                                                   \
    do {                                                                                     \
        if (!(user).made())                                                                  \
            GTEST_SKIP() << "needs a second user, which only root can make with useradd";    \
    } while (0)
