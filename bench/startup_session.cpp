/*
 * Helpers the startup benchmark uses to run its children and read its numbers. spawnProgram turns
 * argument and environment strings into the null-ended arrays posix_spawn takes and starts a
 * program without a shell, and waitForExit reaps it. VirtualDisplay starts Xvfb and reads back the
 * display number the server chose. The other helpers make mounts private to this process, take a
 * median and read the load averages.
 */
#include "bench/startup_session.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sched.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmark::bench {

pid_t spawnProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& added,
    const std::vector<std::string>& removed)
{
    // Added variables come first; an inherited one is kept only if no added one has its name and
    // it is not in `removed`, so added "HOME=/w/home" replaces an inherited HOME.
    std::vector<std::string> variables(added);
    for (char** entry = environ; *entry; ++entry) {
        std::string variable = *entry;
        // An entry without '=' gives npos here, so the whole entry counts as its name.
        auto name = variable.substr(0, variable.find('='));
        bool replaced = std::any_of(added.begin(), added.end(), [&](const std::string& a) { return a.starts_with(name + "="); });
        if (!replaced && std::find(removed.begin(), removed.end(), name) == removed.end())
            variables.push_back(std::move(variable));
    }
    // These pointers point into the buffers of `variables` and `words`, which must stay alive
    // until posix_spawn returns.
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<std::string> words(arguments);
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument must be a path to the program.
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        throw std::runtime_error("could not start " + arguments.at(0));
    return pid;
}

int waitForExit(pid_t pid)
{
    int status = 0;
    // Retries when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

VirtualDisplay::VirtualDisplay()
{
    int reported[2];
    if (::pipe(reported) != 0)
        throw std::runtime_error("no pipe for Xvfb");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, reported[1], 3);
    // -noreset: the server would otherwise start over whenever its last
    // client leaves, and hang up on a program that connects meanwhile.
    std::vector<std::string> arguments = { "/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24",
        "-nolisten", "tcp", "-noreset" };
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The write end becomes descriptor 3 in the child, matching "-displayfd 3", where Xvfb writes
    // the number it picked and a newline.
    int failed = ::posix_spawn(&server_, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(reported[1]);
    std::string number;
    char c;
    // With the parent's write end closed, read sees end of file if Xvfb exits without writing;
    // "0\n" gives ":0".
    while (!failed && ::read(reported[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(reported[0]);
    if (failed || number.empty())
        throw std::runtime_error("Xvfb did not start");
    name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay()
{
    if (server_ > 0) {
        ::kill(server_, SIGTERM);
        waitForExit(server_);
    }
}

bool enterPrivateMountNamespace()
{
    // unshare alone still shares propagation with the parent namespace; making "/" recursively
    // private keeps later mounts from showing outside.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Seven values give index 3, the middle one; an even count gives the upper of the two middle
    // values.
    return values[values.size() / 2];
}

std::string loadAverages()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace quillmark::bench
