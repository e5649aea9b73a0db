// Times how long the installer takes from being started to its window being
// mapped on the display: started from the runnable file (FUSE mount by the
// runtime included) against started from the same image loop-mounted, in
// one run, alternating, with a warm cache. Needs root for the loop mount;
// not part of the test suites: run it by hand (see README).

#include "bench/shell_command.hpp"
#include "bench/startup_session.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quillmark::bench::firstLineOf;
using quillmark::bench::median;
using quillmark::bench::runShellCommand;
using quillmark::bench::shellQuoted;

constexpr int rounds = 7;
const std::string installerInImage = "Install Quillmark.app/Contents/MacOS/QuillmarkInstaller";

// Watches the display for the first top-level window that is mapped.
class MapWatch {
public:
    explicit MapWatch(const std::string& display)
    {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_))
            throw std::runtime_error("cannot connect to the display " + display);
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    ~MapWatch() { xcb_disconnect(connection_); }

    // The moment a window that is not a pop-up is mapped, seen from here.
    Clock::time_point nextTopLevelMapped()
    {
        auto deadline = Clock::now() + 120s;
        while (Clock::now() < deadline) {
            while (auto* event = xcb_poll_for_event(connection_)) {
                bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY
                    && !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
                std::free(event);
                if (mapped)
                    return Clock::now();
            }
            pollfd watched { xcb_get_file_descriptor(connection_), POLLIN, 0 };
            ::poll(&watched, 1, 1000);
        }
        throw std::runtime_error("no window was mapped within two minutes");
    }

    // Drops what the last run left, such as its window's unmapping: a round
    // trip to the server brings in every event before it.
    void forgetPending()
    {
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        while (auto* event = xcb_poll_for_event(connection_))
            std::free(event);
    }

private:

    xcb_connection_t* connection_ = nullptr;
};

} // namespace

int main()
{
    if (::geteuid() != 0) {
        std::cerr << "startup_benchmark loop-mounts the image, which needs root.\n";
        return 1;
    }
    // The loop mount stays private to this process.
    if (!quillmark::bench::enterPrivateMountNamespace()) {
        std::cerr << "startup_benchmark: no private mount namespace: " << std::strerror(errno) << "\n";
        return 1;
    }
    const fs::path work = firstLineOf("mktemp -d /var/tmp/quillmark-startup-benchmark.XXXXXX");
    int exitStatus = 0;
    try {
        const auto image = (work / "Quillmark.squashfs").string();
        const auto made = firstLineOf("'" QUILLMARK_MAKE_DISK_IMAGE "' " + shellQuoted(image) + " "
            + shellQuoted(QUILLMARK_INSTALLER_BUNDLE_DIR) + " " + shellQuoted(QUILLMARK_SAMPLE_PAYLOAD_DIR) + " "
            + shellQuoted(QUILLMARK_IMAGE_RUNTIME) + " | tail -n 1");
        const auto volume = work / "volume";
        fs::create_directories(volume);
        runShellCommand("mount -t squashfs -o loop,ro " + shellQuoted(image) + " " + shellQuoted(volume.string()));
        for (const char* own : { "home", "runtime" }) {
            fs::create_directories(work / own);
            fs::permissions(work / own, fs::perms::owner_all);
        }

        quillmark::bench::VirtualDisplay virtualDisplay;
        const std::string& display = virtualDisplay.name();
        MapWatch watch(display);

        const std::vector<std::string> environment = { "DISPLAY=" + display, "HOME=" + (work / "home").string(),
            "XDG_RUNTIME_DIR=" + (work / "runtime").string() };
        struct Way {
            const char* name;
            std::string program;
            std::vector<double> seconds;
        };
        std::vector<Way> ways = { { "loop-mounted image", (volume / installerInImage).string(), {} },
            { "runnable file", made, {} } };
        // The first round of each only warms the cache.
        for (int round = 0; round <= rounds; ++round) {
            for (auto& way : ways) {
                watch.forgetPending();
                auto started = Clock::now();
                pid_t pid = quillmark::bench::spawnProgram({ way.program }, environment);
                auto mapped = watch.nextTopLevelMapped();
                ::kill(pid, SIGTERM);
                if (int status = quillmark::bench::waitForExit(pid); status != 0)
                    throw std::runtime_error(std::string(way.name) + " ended with status " + std::to_string(status));
                if (round > 0)
                    way.seconds.push_back(std::chrono::duration<double>(mapped - started).count());
            }
        }

        std::cout << std::fixed << std::setprecision(3);
        std::cout << "From start to the installer's window mapped, median of " << rounds << " rounds (seconds):\n";
        for (const auto& way : ways) {
            std::cout << "  " << std::left << std::setw(20) << way.name << median(way.seconds) << "   (";
            for (double s : way.seconds)
                std::cout << " " << s;
            std::cout << " )\n";
        }
        std::cout << "  runnable file costs " << median(ways[1].seconds) - median(ways[0].seconds)
                  << " s more than the loop-mounted image\n";
    } catch (const std::exception& error) {
        std::cerr << "startup_benchmark: " << error.what() << "\n";
        exitStatus = 1;
    }
    ::umount2((work / "volume").c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return exitStatus;
}
