/*
 * Starts a private D-Bus session bus and the accessibility bus launcher as child processes, run
 * through setpriv when the owner is not root. start waits for the session bus socket, then starts
 * the launcher on that bus and asks it for its address with dbus-send until it answers. The
 * destructor stops the launcher before the session bus it registered on.
 */
#include "tests/app/accessibility_bus.hpp"

#include "tests/app/private_desktop.hpp"
#include "tests/support/child_process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace quillmark::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* busLauncher = "/usr/libexec/at-spi-bus-launcher";

// Started with no signal blocked, unlike the test's other children: the bus
// programs clean up after themselves on SIGTERM.
pid_t startDaemon(std::vector<std::string> arguments, const std::vector<std::string>& extraEnvironment,
    const BusOwner& owner)
{
    // A non-root owner runs the daemon through setpriv, which sets real and effective ids and
    // clears supplementary groups before the program starts; without setpriv on PATH nothing is
    // started.
    if (owner.uid != 0) {
        const auto setpriv = programOnPath("setpriv");
        if (!setpriv)
            return -1;
        arguments.insert(arguments.begin(), { *setpriv, "--reuid=" + std::to_string(owner.uid),
            "--regid=" + std::to_string(owner.gid), "--clear-groups", "--" });
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string variable = *entry;
        // Inherited bus addresses are dropped so the child never connects to the caller's own
        // buses; the caller's extra variables are appended after.
        if (!variable.starts_with("AT_SPI_BUS_ADDRESS=") && !variable.starts_with("DBUS_SESSION_BUS_ADDRESS="))
            environment.push_back(variable);
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    // argv and envp point into `arguments` and `environment`, which must stay alive and unchanged
    // until posix_spawn returns.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int failure = ::posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data());
    ::posix_spawnattr_destroy(&attributes);
    return failure == 0 ? pid : -1;
}

void stopDaemon(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    // SIGTERM gives the daemon up to five seconds, checked every 10 ms, to clean up; after that
    // SIGKILL and a blocking wait reap it.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
}

bool exited(pid_t pid)
{
    int status = 0;
    // Reaps the child when it has ended; a child still running, or a waitpid result of -1, gives
    // false.
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace

std::unique_ptr<PrivateAccessibilityBus> PrivateAccessibilityBus::start(const std::string& folder,
    const std::string& display, std::string& whyNot, BusOwner owner)
{
    auto daemon = programOnPath("dbus-daemon");
    auto send = programOnPath("dbus-send");
    if (!daemon || !send) {
        whyNot = "the D-Bus daemon and dbus-send are not installed";
        return nullptr;
    }
    if (::access(busLauncher, X_OK) != 0) {
        whyNot = "the accessibility bus launcher is not installed (at-spi2-core)";
        return nullptr;
    }
    // The launcher puts the accessibility bus's socket in the runtime folder.
    const std::string runtime = folder + "/bus-runtime";
    ::mkdir(runtime.c_str(), 0700);
    // Both folders go to a non-root owner so its buses can create their sockets there; for root
    // the owners stay as they are.
    for (const auto& own : { folder, runtime }) {
        if (owner.uid != 0 && ::chown(own.c_str(), owner.uid, owner.gid) != 0) {
            whyNot = "handing " + own + " to the buses' user failed: " + std::strerror(errno);
            return nullptr;
        }
    }
    std::unique_ptr<PrivateAccessibilityBus> bus(new PrivateAccessibilityBus);
    const std::string socket = folder + "/session-bus";
    bus->sessionAddress_ = "unix:path=" + socket;
    bus->sessionBus_ = startDaemon({ *daemon, "--config-file=" QUILLMARK_PRIVATE_SESSION_BUS_CONFIG,
                                       "--address=" + bus->sessionAddress_, "--nofork", "--nopidfile" },
        {}, owner);
    struct stat status {};
    // Readiness is the socket file appearing: up to 200 checks 25 ms apart, about five seconds,
    // ending early if the daemon exits.
    for (int wait = 0; wait < 200 && ::stat(socket.c_str(), &status) != 0 && !exited(bus->sessionBus_); ++wait)
        std::this_thread::sleep_for(25ms);
    // A failed spawn leaves sessionBus_ at -1; returning null destroys bus, whose destructor stops
    // whatever did start.
    if (bus->sessionBus_ < 0 || ::stat(socket.c_str(), &status) != 0) {
        whyNot = "the private session bus did not start";
        return nullptr;
    }

    bus->launcher_ = startDaemon({ busLauncher, "--launch-immediately" },
        { "DBUS_SESSION_BUS_ADDRESS=" + bus->sessionAddress_, "DISPLAY=" + display, "XDG_RUNTIME_DIR=" + runtime },
        owner);
    for (int wait = 0; wait < 200; ++wait) {
        auto asked = runCommand({ *send, "--bus=" + bus->sessionAddress_, "--print-reply", "--dest=org.a11y.Bus",
            "/org/a11y/bus", "org.a11y.Bus.GetAddress" });
        // A successful GetAddress reply means the launcher has claimed org.a11y.Bus on the private
        // session bus.
        if (asked.exitStatus == 0)
            return bus;
        if (bus->launcher_ < 0 || exited(bus->launcher_))
            break;
        std::this_thread::sleep_for(25ms);
    }
    whyNot = "the accessibility bus did not start";
    return nullptr;
}

PrivateAccessibilityBus::~PrivateAccessibilityBus()
{
    // The launcher ends its accessibility bus, and the registry follows it.
    stopDaemon(launcher_);
    stopDaemon(sessionBus_);
}

void PrivateAccessibilityBus::useInThisProcess() const
{
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", sessionAddress_.c_str(), 1);
}

} // namespace quillmark::testing
