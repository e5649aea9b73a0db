#include "platform/desktop/start_failure_notice.hpp"

#include "platform/desktop/fresh_program_spawn.hpp"
#include "platform/desktop/helper_program.hpp"

#include <cstdlib>
#include <dbus/dbus.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quillmark::platform {
namespace {

constexpr const char* title = "Quillmark Installer";
constexpr const char* summary = "The Quillmark installer could not start";
// A notification service that does not answer must not keep a failed start
// on the screen of a person who is waiting for it to end.
constexpr int busTimeoutMilliseconds = 3000;
// The notification stays until the person closes it: the sentence tells
// them what to do, and they may not be looking when it arrives.
constexpr dbus_int32_t untilClosed = 0;

struct ConnectionCloser {
    void operator()(DBusConnection* connection) const
    {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};

struct MessageReleaser {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageReleaser>;

bool appendHints(DBusMessageIter& arguments)
{
    // Critical urgency: the installer is not running, so nothing else will
    // tell the person.
    DBusMessageIter hints, entry, value;
    const char* urgencyKey = "urgency";
    const unsigned char critical = 2;
    return dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &hints)
        && dbus_message_iter_open_container(&hints, DBUS_TYPE_DICT_ENTRY, nullptr, &entry)
        && dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &urgencyKey)
        && dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "y", &value)
        && dbus_message_iter_append_basic(&value, DBUS_TYPE_BYTE, &critical)
        && dbus_message_iter_close_container(&entry, &value) && dbus_message_iter_close_container(&hints, &entry)
        && dbus_message_iter_close_container(&arguments, &hints);
}

Message notifyCall(const std::string& sentence)
{
    Message call(dbus_message_new_method_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify"));
    if (!call)
        return nullptr;
    const char* appName = title;
    const dbus_uint32_t replacesNothing = 0;
    const char* icon = "dialog-error";
    const char* heading = summary;
    const char* body = sentence.c_str();
    DBusMessageIter arguments, actions;
    dbus_message_iter_init_append(call.get(), &arguments);
    bool built = dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &appName)
        && dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &replacesNothing)
        && dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &icon)
        && dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &heading)
        && dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &body)
        && dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "s", &actions)
        && dbus_message_iter_close_container(&arguments, &actions) && appendHints(arguments)
        && dbus_message_iter_append_basic(&arguments, DBUS_TYPE_INT32, &untilClosed);
    return built ? std::move(call) : nullptr;
}

// The session bus the desktop named, or the one at its usual place. Never
// an autolaunched bus: a new bus daemon has no notification service, and
// would outlive the failed start for nothing.
std::optional<std::string> sessionBusAddress()
{
    if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named != nullptr && *named != '\0')
        return named;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat socket {};
    if (runtime == nullptr || *runtime != '/')
        return std::nullopt;
    const std::string path = std::string(runtime) + "/bus";
    if (::stat(path.c_str(), &socket) != 0 || !S_ISSOCK(socket.st_mode))
        return std::nullopt;
    return "unix:path=" + path;
}

bool notify(const std::string& sentence)
{
    const auto address = sessionBusAddress();
    if (!address)
        return false;
    DBusError error;
    dbus_error_init(&error);
    // A private connection: closing it disturbs nothing else of the process.
    std::unique_ptr<DBusConnection, ConnectionCloser> connection(
        dbus_connection_open_private(address->c_str(), &error));
    if (connection && !dbus_bus_register(connection.get(), &error))
        connection.reset();
    dbus_error_free(&error);
    if (!connection)
        return false;
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    auto call = notifyCall(sentence);
    if (!call)
        return false;
    Message reply(
        dbus_connection_send_with_reply_and_block(connection.get(), call.get(), busTimeoutMilliseconds, &error));
    dbus_error_free(&error);
    return reply != nullptr;
}

// The dialog stays open after the installer has ended, in a session of its
// own, as if the desktop had started it.
bool showDialog(const std::string& sentence)
{
    std::vector<std::string> command;
    if (auto zenity = programOnPath("zenity"))
        command = { *zenity, "--error", "--title=" + std::string(title), "--no-markup", "--text=" + sentence };
    else if (auto kdialog = programOnPath("kdialog"))
        command = { *kdialog, "--title", title, "--error", sentence };
    else
        return false;
    std::vector<char*> arguments;
    for (auto& argument : command)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    FreshProgramAttributes attributes(true);
    pid_t dialog = 0;
    return ::posix_spawn(&dialog, arguments[0], nullptr, attributes.get(), arguments.data(), environ) == 0;
}

} // namespace

void showStartFailureOnDesktop(const std::string& sentence)
{
    if (::isatty(STDERR_FILENO))
        return;
    try {
        if (!notify(sentence))
            showDialog(sentence);
    } catch (...) {
        // What cannot be shown was still written to standard error.
    }
}

} // namespace quillmark::platform
