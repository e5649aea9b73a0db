#pragma once

// The runnable installer file made for a test: the runtime under test
// followed by a disk image whose installer is a small stand-in script, so
// that what the runtime passes on, how it mounts, what it leaves behind and
// what it says when it cannot start can be read exactly.

#include "tests/support/scoped_mount.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillmark::testing {

constexpr uid_t unprivilegedUser = 65534;
inline const std::string installerInImage = "Install Quillmark.app/Contents/MacOS/QuillmarkInstaller";

// How a program ended, as waitpid tells it, and what it printed.
struct Finished {
    int waitStatus = 0;
    std::string output;
    std::string errors;

    bool exited() const;
    int exitStatus() const;
    // "exit status N" or "killed by signal N", for failure messages.
    std::string how() const;
};

// Runs a program to its end, standard output and error into files.
Finished runToTheEnd(const std::vector<std::string>& arguments);

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60));
std::string mountsText();
// The value of the first "key: value" line of `report`.
std::string reported(const std::string& report, const std::string& key);

enum class User { root, unprivileged };

// The runtime started as from a desktop: no signal blocked, so a signal it
// passes on reaches the installer at once.
class StartedRuntime {
public:
    explicit StartedRuntime(const std::vector<std::string>& arguments);
    ~StartedRuntime();
    StartedRuntime(const StartedRuntime&) = delete;
    StartedRuntime& operator=(const StartedRuntime&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const;
    // The exit status, 128 + the number of a signal that ended it, or
    // nothing while it still runs after `limit`.
    std::optional<int> waitForExit(std::chrono::seconds limit);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class RunnableFileTest : public ::testing::Test {
protected:
    void SetUp() override;

    // The runtime and the image `image` joined into `output` by the
    // runnable file maker, with `floor` recorded when given.
    void makeRunnableFile(const std::string& output, const std::string& image, const std::string& floor = "");
    // Where the image starts in the runnable file, as --image-offset says.
    std::uint64_t imageOffset();
    // As a desktop has it: /dev/fuse open to everyone, here only in this
    // test's mount namespace.
    void openFuseToEveryone();
    // The runnable file run as `user`, with a runtime folder of the test's,
    // a variable for the installer to report and no desktop session: no
    // bus, no display.
    std::vector<std::string> command(User user, std::vector<std::string> arguments);
    // `command` with the test's runtime folder and no desktop session.
    std::vector<std::string> withoutDesktop(const std::vector<std::string>& command);
    // `command` run after the shell script `setUp`, in a mount namespace
    // of their own; the script finds the test's folder as $0.
    std::vector<std::string> afterSetUp(const std::string& setUp, const std::vector<std::string>& command);
    std::unique_ptr<StartedRuntime> startWaiting(User user = User::root);
    // Nothing of the runtime is left: no mount, no folder.
    void expectNothingLeft();

    TemporaryFolder folder;
    const std::string image = folder.path("image");
    const std::string runnable = folder.path("Install-Quillmark");
    const std::string runtimeFolder = folder.path("runtime");
    const std::string report = folder.path("report");
    const std::string fifo = folder.path("never-written");
    std::unique_ptr<ScopedMount> fuseCopy;
};

} // namespace quillmark::testing
