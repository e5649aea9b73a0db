#include "tests/support/notifications/private_notifications.hpp"

#include "tests/support/running_child.hpp"

namespace quillmark::testing {
namespace {

constexpr auto generousWait = std::chrono::seconds(60);

// The fields of a "notify" line, unescaped.
std::vector<std::string> fields(const std::string& text)
{
    std::vector<std::string> result(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            result.back() += text[i] == 'n' ? '\n' : text[i];
        } else if (text[i] == '|') {
            result.emplace_back();
        } else {
            result.back() += text[i];
        }
    }
    return result;
}

} // namespace

std::unique_ptr<PrivateNotifications> PrivateNotifications::start(const std::string& folder, std::string& whyNot)
{
    std::unique_ptr<PrivateNotifications> notifications(new PrivateNotifications());
    notifications->bus_ = PrivateBus::start(folder, "session_bus_socket", PrivateBus::Kind::session, whyNot);
    if (!notifications->bus_)
        return nullptr;
    notifications->report_ = folder + "/notifications.report";
    if (!notifications->bus_->startStandIn(QUILLMARK_NOTIFICATIONS_STAND_IN, notifications->report_, {}, whyNot))
        return nullptr;
    return notifications;
}

PrivateNotifications::~PrivateNotifications() = default;

std::vector<PrivateNotifications::Notice> PrivateNotifications::notices() const
{
    std::vector<Notice> result;
    for (const auto& line : reportLines(report_)) {
        if (!line.starts_with("notify "))
            continue;
        auto parts = fields(line.substr(7));
        parts.resize(3);
        result.push_back({ parts[0], parts[1], parts[2] });
    }
    return result;
}

bool PrivateNotifications::waitForNotices(std::size_t count) const
{
    return eventually([&] { return notices().size() >= count; }, generousWait);
}

} // namespace quillmark::testing
