/*
 * Starts a private dbus-daemon whose socket lies in the given folder, waits for that socket to
 * appear, then starts the accessibility bus launcher against it and polls with dbus-send until the
 * bus answers. Only then does it point this process's session bus variable at the private bus. The
 * destructor stops the launcher, then the daemon.
 */
#include "bench/accessibility_session.hpp"

#include "bench/shell_command.hpp"
#include "bench/startup_session.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace quillmark::bench {
namespace {

namespace fs = std::filesystem;

// Polls up to 200 times, 50 ms apart: gives up after about ten seconds, and returns true at the
// first success.
bool eventually(const auto& condition)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

AccessibilitySession::AccessibilitySession(const std::string& folder, const std::string& display)
{
    const auto socket = folder + "/session-bus";
    sessionBus_ = "unix:path=" + socket;
    daemon_ = spawnProgram({ "/usr/bin/dbus-daemon", "--config-file=" QUILLMARK_PRIVATE_SESSION_BUS_CONFIG,
                               "--address=" + sessionBus_, "--nofork", "--nopidfile" },
        {});
    if (!eventually([&] { return fs::exists(socket); }))
        throw std::runtime_error("the session bus did not start");

    const auto runtime = folder + "/bus-runtime";
    fs::create_directories(runtime);
    // Only the owner may read, write or enter the runtime folder.
    fs::permissions(runtime, fs::perms::owner_all);
    launcher_ = spawnProgram({ "/usr/libexec/at-spi-bus-launcher", "--launch-immediately" },
        { "DBUS_SESSION_BUS_ADDRESS=" + sessionBus_, "XDG_RUNTIME_DIR=" + runtime, "DISPLAY=" + display },
        { "AT_SPI_BUS_ADDRESS" });
    const auto asked = "dbus-send --bus=" + shellQuoted(sessionBus_)
        + " --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1";
    // std::system returns 0 only when dbus-send exited with 0, that is, the bus answered
    // GetAddress.
    if (!eventually([&] { return std::system(asked.c_str()) == 0; }))
        throw std::runtime_error("the accessibility bus did not start");
    // The reader in this process finds the accessibility bus as the
    // applications do, never through a variable of its own.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", sessionBus_.c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
}

AccessibilitySession::~AccessibilitySession()
{
    // The launcher goes before the bus it runs on, and each is waited for.
    for (pid_t pid : { launcher_, daemon_ }) {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            waitForExit(pid);
        }
    }
}

} // namespace quillmark::bench
