#pragma once

#include "tests/support/running_child.hpp"

#include <memory>
#include <string>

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

private:
    PrivateBus() = default;

    std::string address_;
    std::unique_ptr<RunningChild> daemon_;
};

} // namespace quillmark::testing
