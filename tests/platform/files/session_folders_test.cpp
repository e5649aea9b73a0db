#include "platform/files/session_folders.hpp"

#include "tests/support/session_environment.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quillmark::platform {
namespace {

using testing::makeFolder;
using testing::makeLink;

// A real user with no rights of root's: "nobody".
constexpr uid_t otherUser = 65534;

void folderOf(const std::string& path, unsigned mode, uid_t owner = 0)
{
    makeFolder(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
}

struct SessionCase {
    const char* name;
    // Who runs: root, or the other user.
    uid_t user;
    // HOME and XDG_STATE_HOME, relative to the test's folder.
    const char* home;
    const char* state;
    // The home folder taken, relative to the test's folder; empty for the
    // password database's.
    const char* expectedHome;
    // The state folder taken, relative to the test's folder; empty for none.
    const char* expectedState;
};

void PrintTo(const SessionCase& row, std::ostream* stream)
{
    *stream << row.name;
}

// What the process of `row.user` takes, with the row's environment: its home
// folder and its state folder ("" for none), each on a line.
std::string takenBy(const SessionCase& row, const std::string& at)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return "no pipe";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        if (row.user != 0
            && (::setgroups(0, nullptr) != 0 || ::setresgid(row.user, row.user, row.user) != 0
                || ::setresuid(row.user, row.user, row.user) != 0))
            ::_exit(2);
        ::setenv("HOME", (at + "/" + row.home).c_str(), 1);
        ::setenv("XDG_STATE_HOME", (at + "/" + row.state).c_str(), 1);
        auto state = sessionFolder("XDG_STATE_HOME");
        const auto text = effectiveUsersHome().path() + "\n" + (state ? state->path() : "") + "\n";
        auto written = ::write(pipe[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    ::close(pipe[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t count; (count = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(count));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child failed with " + std::to_string(status);
    return text;
}

class SessionFoldersTest : public ::testing::TestWithParam<SessionCase> { };

// Root under "sudo -E" or "su" keeps another user's HOME and XDG folders;
// it takes them only where they are its own, and a normal user keeps
// theirs as before.
TEST_P(SessionFoldersTest, AreTakenOnlyWhereTheyAreTheUsersOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving folders to another user needs root";
    const auto& row = GetParam();
    testing::TemporaryFolder folder;
    const auto at = folder.path();
    // The other user may look in, as in a home's parent.
    ASSERT_EQ(::chmod(at.c_str(), 0755), 0);
    folderOf(at + "/root-home", 0700);
    folderOf(at + "/root-state", 0700);
    makeLink("root-home", at + "/link-to-root-home");
    folderOf(at + "/alice", 0755, otherUser);
    folderOf(at + "/alice/state", 0700, otherUser);
    makeLink(at + "/root-home", at + "/alice/link-to-root-home");
    ASSERT_EQ(::lchown((at + "/alice/link-to-root-home").c_str(), otherUser, otherUser), 0);

    const auto expectedHome = row.expectedHome[0] != '\0'
        ? at + "/" + row.expectedHome
        : FileURL(testing::passwordDatabaseHome(row.user), true).resolvingSymlinks().path();
    const auto expectedState = row.expectedState[0] != '\0' ? at + "/" + row.expectedState : "";
    EXPECT_EQ(takenBy(row, at), expectedHome + "\n" + expectedState + "\n");
}

INSTANTIATE_TEST_SUITE_P(Environments, SessionFoldersTest,
    ::testing::Values(SessionCase { "RootsOwnFolders", 0, "root-home", "root-state", "root-home", "root-state" },
        SessionCase { "RootsOwnHomeThroughItsOwnLink", 0, "link-to-root-home", "root-state", "root-home", "root-state" },
        SessionCase { "RootsHomeMissingInItsOwnFolder", 0, "root-home/missing", "root-state", "root-home/missing",
            "root-state" },
        SessionCase { "HomeOfAnotherUser", 0, "alice", "root-state", "", "" },
        SessionCase { "HomeThroughALinkOfAnotherUser", 0, "alice/link-to-root-home", "root-state", "", "" },
        SessionCase { "StateFolderOfAnotherUser", 0, "root-home", "alice/state", "root-home", "" },
        SessionCase { "NormalUsersOwnFolders", otherUser, "alice", "alice/state", "alice", "alice/state" },
        SessionCase { "NormalUserGivenRootsHome", otherUser, "root-home", "alice/state", "", "" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmark::platform
