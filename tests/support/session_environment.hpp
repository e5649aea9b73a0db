#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace quillmark::testing {

// A variable of the desktop session (HOME, XDG_DATA_HOME, PATH...) set for
// one test, or removed with nullopt, and put back as it was after.
class SessionVariable {
public:
    SessionVariable(const char* name, std::optional<std::string> value);
    ~SessionVariable();
    SessionVariable(const SessionVariable&) = delete;
    SessionVariable& operator=(const SessionVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The home folder the password database names for `user`, as written; empty
// when the user has no entry.
std::string passwordDatabaseHome(uid_t user);

} // namespace quillmark::testing
