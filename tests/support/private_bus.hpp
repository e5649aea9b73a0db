#pragma once

#include "tests/support/running_child.hpp"

#include <memory>
#include <string>
#include <vector>

namespace quillmark::testing {

// A D-Bus daemon of the test's own (dbus-daemon with a configuration written
// here), listening on a socket in a folder of the test's, for as long as the
// object lives. Anyone may connect, own any name and call anything on it: it
// exists for one test, and its clients may run as another user.
class PrivateBus {
public:
    enum class Kind { session, system };

    // Null, with the reason in `whyNot`, when dbus-daemon is not installed or
    // the bus does not start. The socket is `folder`/`socketName`.
    static std::unique_ptr<PrivateBus> start(
        const std::string& folder, const std::string& socketName, Kind kind, std::string& whyNot);
    ~PrivateBus();

    // For DBUS_SESSION_BUS_ADDRESS and the like.
    const std::string& address() const { return address_; }

    // Starts a stand-in service, `program ADDRESS REPORT arguments...`, on
    // this bus, for as long as the bus lives, and waits until it has written
    // "ready" as the first line of REPORT. False, with the reason in
    // `whyNot`, when it does not.
    bool startStandIn(const std::string& program, const std::string& report, const std::vector<std::string>& arguments,
        std::string& whyNot);

private:
    PrivateBus() = default;

    std::string address_;
    std::unique_ptr<RunningChild> daemon_;
    // Declared after the daemon, so that they end before it.
    std::vector<std::unique_ptr<RunningChild>> standIns_;
};

// The lines a stand-in has written to its report so far.
std::vector<std::string> reportLines(const std::string& report);

} // namespace quillmark::testing
