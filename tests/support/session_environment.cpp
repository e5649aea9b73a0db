#include "tests/support/session_environment.hpp"

#include <cstdlib>
#include <pwd.h>
#include <vector>

namespace quillmark::testing {

SessionVariable::SessionVariable(const char* name, std::optional<std::string> value)
    : name_(name)
{
    if (const char* old = std::getenv(name))
        old_ = old;
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

SessionVariable::~SessionVariable()
{
    if (old_)
        ::setenv(name_, old_->c_str(), 1);
    else
        ::unsetenv(name_);
}

std::string passwordDatabaseHome(uid_t user)
{
    std::vector<char> buffer(16 * 1024);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr || found->pw_dir == nullptr)
        return "";
    return found->pw_dir;
}

} // namespace quillmark::testing
