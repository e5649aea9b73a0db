#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace quillmark::bench {

// Starts `arguments` with this process's environment, less the variables
// named in `removed` and with `added` ("NAME=value") on top.
pid_t spawnProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& added,
    const std::vector<std::string>& removed = {});

// Waits for a child; its exit status, or 128 plus the signal that ended it.
int waitForExit(pid_t pid);

// An X server of the benchmark's own (Xvfb) on a display number it picks
// itself, stopped when the object goes away.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", for DISPLAY.
    const std::string& name() const { return name_; }

private:
    pid_t server_ = -1;
    std::string name_;
};

// Moves this process into a mount namespace of its own, so that what it
// mounts stays private to it and its children. False, with errno set, when
// it cannot.
bool enterPrivateMountNamespace();

double median(std::vector<double> values);

// The system's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string loadAverages();

} // namespace quillmark::bench
