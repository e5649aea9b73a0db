#include "tests/support/private_bus.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/temporary_folder.hpp"

#include <filesystem>
#include <fstream>

namespace quillmark::testing {
namespace {

constexpr auto generousWait = std::chrono::seconds(60);

constexpr const char* configuration = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>%TYPE%</type>
  <listen>unix:path=%SOCKET%</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
)";

void replace(std::string& text, const std::string& placeholder, const std::string& value)
{
    text.replace(text.find(placeholder), placeholder.size(), value);
}

} // namespace

std::unique_ptr<PrivateBus> PrivateBus::start(
    const std::string& folder, const std::string& socketName, Kind kind, std::string& whyNot)
{
    auto daemon = programPath("dbus-daemon");
    if (daemon.empty()) {
        whyNot = "dbus-daemon is not installed, so there is no private bus";
        return nullptr;
    }
    const auto socket = folder + "/" + socketName;
    const auto configurationFile = folder + "/" + socketName + ".conf";
    std::string text = configuration;
    replace(text, "%TYPE%", kind == Kind::session ? "session" : "system");
    replace(text, "%SOCKET%", socket);
    writeFile(configurationFile, text);

    std::unique_ptr<PrivateBus> bus(new PrivateBus());
    bus->address_ = "unix:path=" + socket;
    bus->daemon_ = std::make_unique<RunningChild>(
        std::vector<std::string> { daemon, "--config-file=" + configurationFile, "--nofork", "--nopidfile" });
    if (!eventually([&] { return std::filesystem::exists(socket); }, generousWait)) {
        whyNot = "the private bus did not start";
        return nullptr;
    }
    return bus;
}

PrivateBus::~PrivateBus() = default;

bool PrivateBus::startStandIn(const std::string& program, const std::string& report,
    const std::vector<std::string>& arguments, std::string& whyNot)
{
    std::vector<std::string> command = { program, address_, report };
    command.insert(command.end(), arguments.begin(), arguments.end());
    standIns_.push_back(std::make_unique<RunningChild>(command));
    if (!eventually([&] { return !reportLines(report).empty(); }, generousWait) || reportLines(report).front() != "ready") {
        whyNot = std::filesystem::path(program).filename().string() + " did not start on the private bus";
        return false;
    }
    return true;
}

std::vector<std::string> reportLines(const std::string& report)
{
    std::vector<std::string> lines;
    std::ifstream file(report);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

} // namespace quillmark::testing
