// Times how long the installer takes from being started until its window
// offers a choice, with 0, 1, 20 and 200 previous copies kept in staging
// folders of the user's Applications folder (hard-linked copies of one
// sealed older copy, as an update killed between its two moves leaves
// them): with none, until the install button is enabled; with some, until
// the sheet that offers the newest one is up. All in one run, alternating,
// with a warm cache, the window read over the accessibility bus as a screen
// reader reads it; and, in this process, how long the engine's look for
// kept copies takes on its own. Needs root for the loop mount; not part of
// the test suites: run it by hand (see docs/benchmarks.md).
//
//   kept_copies_benchmark [ROUNDS]

#include "bench/accessibility_session.hpp"
#include "bench/shell_command.hpp"
#include "bench/startup_session.hpp"
#include "engine/installer_engine.hpp"
#include "tools/window-reader/accessible_window.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quillmark::bench::firstLineOf;
using quillmark::bench::runShellCommand;
using quillmark::bench::shellQuoted;
using quillmark::windowreader::ApplicationSnapshot;

const std::vector<int> keptCounts = { 0, 1, 20, 200 };
const std::string installerInImage = "Install Quillmark.app/Contents/MacOS/QuillmarkInstaller";

// What the person sees first: a sheet for the newest kept copy, or, with
// none, the window ready to install.
bool offersChoice(const ApplicationSnapshot& window, int kept)
{
    if (kept > 0)
        return window.sheet() != nullptr;
    return window.buttonEnabled("Install Quillmark") == true;
}

// Everything the sheet in front says, its buttons included.
std::string sheetText(const ApplicationSnapshot& window)
{
    const auto* sheet = window.sheet();
    if (!sheet)
        return "";
    std::string text;
    for (const auto* node = sheet + 1; node < window.nodes.data() + window.nodes.size() && node->depth > sheet->depth; ++node)
        text += " " + node->name + " " + node->text.value_or("");
    return text;
}

// A home whose Applications folder holds `count` staging folders, each with
// a hard-linked copy of `older` as its previous copy, each left a second
// after the one before.
std::string homeWithKeptCopies(const fs::path& work, const fs::path& older, int count)
{
    const auto home = work / ("home-" + std::to_string(count));
    const auto applications = home / "Applications";
    fs::create_directories(applications);
    const auto first = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, ".Quillmark-install-%08X-0000-4000-8000-%012X", i, i);
        const auto staging = applications / name;
        fs::create_directories(staging);
        fs::copy(older, staging / "Previous Quillmark.app", fs::copy_options::recursive | fs::copy_options::create_hard_links);
        fs::last_write_time(staging, first + std::chrono::seconds(i));
    }
    return home.string();
}

struct Series {
    int kept;
    std::string home;
    std::vector<double> seconds;
    std::vector<double> lookSeconds;
    std::vector<double> lookCpuSeconds;
};

// The processor time this thread has used: what a call costs, whatever else
// the machine runs meanwhile.
double threadCpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The engine's look for kept copies in each home, as the installer makes it
// after checking its payload, timed alone: many calls, taking turns.
void timeTheLook(std::vector<Series>& series)
{
    constexpr int calls = 51;
    for (int call = 0; call <= calls; ++call) {
        for (auto& each : series) {
            quillmark::InstallerEngine engine({ quillmark::platform::FileURL("/Applications", true),
                quillmark::platform::FileURL(each.home + "/Applications", true) });
            auto started = Clock::now();
            auto cpuStarted = threadCpuSeconds();
            auto found = engine.keptCopies();
            auto cpu = threadCpuSeconds() - cpuStarted;
            auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
            if (found.size() != static_cast<std::size_t>(each.kept))
                throw std::runtime_error("the engine found " + std::to_string(found.size()) + " of "
                    + std::to_string(each.kept) + " kept copies");
            if (call > 0) {
                each.lookSeconds.push_back(seconds);
                each.lookCpuSeconds.push_back(cpu);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    if (::geteuid() != 0 || rounds < 1) {
        std::cerr << "usage: kept_copies_benchmark [ROUNDS], as root: it loop-mounts the installer's disk image.\n";
        return 1;
    }
    // The loop mount, and the empty folder over /Applications, stay private to this process.
    if (!quillmark::bench::enterPrivateMountNamespace()) {
        std::cerr << "kept_copies_benchmark: no private mount namespace: " << std::strerror(errno) << "\n";
        return 1;
    }
    const fs::path work = firstLineOf("mktemp -d /var/tmp/quillmark-kept-copies-benchmark.XXXXXX");
    int exitStatus = 0;
    bool hidApplications = false;
    try {
        const auto image = (work / "Quillmark.squashfs").string();
        runShellCommand("'" QUILLMARK_MAKE_DISK_IMAGE "' " + shellQuoted(image) + " "
            + shellQuoted(QUILLMARK_INSTALLER_BUNDLE_DIR) + " " + shellQuoted(QUILLMARK_SAMPLE_PAYLOAD_DIR) + " >/dev/null");
        const auto volume = work / "volume";
        fs::create_directories(volume);
        runShellCommand("mount -t squashfs -o loop,ro " + shellQuoted(image) + " " + shellQuoted(volume.string()));
        // The system's folder, empty, so that only the home's kept copies count.
        if (fs::is_directory("/Applications")) {
            runShellCommand("mount -t tmpfs -o ro,mode=0755 quillmark-benchmark /Applications");
            hidApplications = true;
        }
        const auto older = work / "older" / "Quillmark.app";
        runShellCommand("'" QUILLMARK_MAKE_OLDER_COPY "' '" QUILLMARK_SOURCE_DIR "' " + shellQuoted(QUILLMARK_SAMPLE_PAYLOAD_DIR)
            + " '" QUILLMARK_SAMPLE_SIGNING_KEY "' '" QUILLMARK_BUNDLE_SEAL "' " + shellQuoted(older.string())
            + " 2.3.1 231 2.3.1");
        const auto runtime = work / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);

        std::vector<Series> series;
        for (int kept : keptCounts)
            series.push_back({ kept, homeWithKeptCopies(work, older, kept), {}, {}, {} });

        timeTheLook(series);

        quillmark::bench::VirtualDisplay display;
        quillmark::bench::AccessibilitySession session(work.string(), display.name());
        const std::string loadBefore = quillmark::bench::loadAverages();

        // The first round only warms the cache. Each round takes the homes
        // in another order, so that none always follows the same one.
        for (int round = 0; round <= rounds; ++round) {
            for (std::size_t turn = 0; turn < series.size(); ++turn) {
                auto& each = series[(turn + static_cast<std::size_t>(round)) % series.size()];
                auto started = Clock::now();
                pid_t pid = quillmark::bench::spawnProgram({ (volume / installerInImage).string() },
                    { "DISPLAY=" + display.name(), "HOME=" + each.home, "XDG_RUNTIME_DIR=" + runtime.string(),
                        "DBUS_SESSION_BUS_ADDRESS=" + session.sessionBus(), "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1" },
                    { "AT_SPI_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_STATE_HOME" });
                std::string whyNot;
                auto reader = quillmark::windowreader::ApplicationReader::attach(pid, 60s, whyNot);
                if (!reader) {
                    ::kill(pid, SIGKILL);
                    quillmark::bench::waitForExit(pid);
                    throw std::runtime_error("the installer's window was not read: " + whyNot);
                }
                bool offered = false;
                auto window = reader->waitFor([&](const ApplicationSnapshot& now) { return offersChoice(now, each.kept); },
                    60s, &offered);
                auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
                reader.reset();
                ::kill(pid, SIGTERM);
                int status = quillmark::bench::waitForExit(pid);
                if (!offered)
                    throw std::runtime_error("with " + std::to_string(each.kept) + " kept copies the window offered "
                        + "nothing within a minute: " + window.describe());
                if (status != 0)
                    throw std::runtime_error("the installer ended with status " + std::to_string(status));
                // What was offered is what was kept: the newest copy, with the others counted.
                if (each.kept == 0 && window.sheet())
                    throw std::runtime_error("a sheet was offered with no kept copy: " + window.describe());
                if (each.kept > 1) {
                    auto counted = std::to_string(each.kept - 1) + " older kept cop";
                    if (sheetText(window).find(counted) == std::string::npos)
                        throw std::runtime_error("the sheet does not count the older copies: " + sheetText(window));
                }
                if (round > 0)
                    each.seconds.push_back(seconds);
            }
        }

        const double none = quillmark::bench::median(series.front().seconds);
        std::cout << std::fixed << std::setprecision(3);
        std::cout << "From start until the window offers a choice, median of " << rounds
                  << " rounds (seconds); load averages " << loadBefore << " at the start, "
                  << quillmark::bench::loadAverages() << " at the end:\n";
        for (const auto& each : series) {
            double middle = quillmark::bench::median(each.seconds);
            // Each round against the round's own start without kept copies:
            // the load of the moment weighs on both alike.
            std::vector<double> differences;
            for (std::size_t round = 0; round < each.seconds.size(); ++round)
                differences.push_back(each.seconds[round] - series.front().seconds[round]);
            std::cout << "  " << std::setw(3) << each.kept << " kept copies  " << middle << "  (" << std::showpos
                      << middle - none << " against none, median of the rounds' differences "
                      << quillmark::bench::median(differences) << std::noshowpos << ", fastest "
                      << *std::min_element(each.seconds.begin(), each.seconds.end()) << ";";
            for (double s : each.seconds)
                std::cout << " " << s;
            std::cout << " )\n";
        }
        std::cout << "The engine's look for kept copies alone, median of " << series.front().lookSeconds.size()
                  << " calls (milliseconds, elapsed and processor time):\n" << std::setprecision(2);
        for (const auto& each : series)
            std::cout << "  " << std::setw(3) << each.kept << " kept copies  "
                      << 1000 * quillmark::bench::median(each.lookSeconds) << "  "
                      << 1000 * quillmark::bench::median(each.lookCpuSeconds) << "\n";
    } catch (const std::exception& error) {
        std::cerr << "kept_copies_benchmark: " << error.what() << "\n";
        exitStatus = 1;
    }
    if (hidApplications)
        ::umount2("/Applications", MNT_DETACH);
    ::umount2((work / "volume").c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return exitStatus;
}
