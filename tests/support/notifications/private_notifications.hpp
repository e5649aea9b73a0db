#pragma once

#include "tests/support/private_bus.hpp"

#include <memory>
#include <string>
#include <vector>

namespace quillmark::testing {

// A private session bus with a stand-in for the desktop's notification
// service on it, for as long as the object lives: a program started with
// DBUS_SESSION_BUS_ADDRESS=address() shows its notifications there, and
// notices() says what each one said.
class PrivateNotifications {
public:
    struct Notice {
        std::string application;
        std::string summary;
        std::string body;
    };

    // Null, with the reason in `whyNot`, when dbus-daemon is not installed
    // or the bus or the stand-in does not start. The bus's socket and the
    // stand-in's report are kept in `folder`, which a program running as
    // another user must be able to reach.
    static std::unique_ptr<PrivateNotifications> start(const std::string& folder, std::string& whyNot);
    ~PrivateNotifications();

    const std::string& address() const { return bus_->address(); }
    // Every notification shown so far, oldest first.
    std::vector<Notice> notices() const;
    // Waits (generously) until `count` notifications have been shown.
    bool waitForNotices(std::size_t count) const;

private:
    PrivateNotifications() = default;

    std::string report_;
    std::unique_ptr<PrivateBus> bus_;
};

} // namespace quillmark::testing
