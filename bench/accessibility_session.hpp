#pragma once

#include <string>
#include <sys/types.h>

namespace quillmark::bench {

// A D-Bus session bus and an accessibility bus of the benchmark's own, as a
// desktop session has them, for as long as the object lives. Applications
// and this process's window reader find the accessibility bus through the
// session bus; this process's DBUS_SESSION_BUS_ADDRESS names it meanwhile.
class AccessibilitySession {
public:
    // Its sockets and folders go in `folder`; the bus launcher is told the
    // display. Throws when either bus does not start.
    AccessibilitySession(const std::string& folder, const std::string& display);
    ~AccessibilitySession();
    AccessibilitySession(const AccessibilitySession&) = delete;
    AccessibilitySession& operator=(const AccessibilitySession&) = delete;

    // For an application's DBUS_SESSION_BUS_ADDRESS.
    const std::string& sessionBus() const { return sessionBus_; }

private:
    std::string sessionBus_;
    pid_t daemon_ = -1;
    pid_t launcher_ = -1;
};

} // namespace quillmark::bench
