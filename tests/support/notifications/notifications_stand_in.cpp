// A stand-in for the desktop's notification service on a private bus: it
// owns "org.freedesktop.Notifications", answers Notify as the real one does,
// and writes down what each notification said.
//
//   notifications_stand_in ADDRESS REPORT
//
// It appends to REPORT "ready" once it owns the name, then for each Notify
// call one line "notify APP|SUMMARY|BODY", each field with backslash,
// newline and "|" escaped as \\, \n and \|; the line is written before the
// answer leaves, so a caller that has its answer finds it there. It ends
// when the bus goes away.

#include <dbus/dbus.h>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string escaped(const char* text)
{
    std::string result;
    for (; *text != '\0'; ++text) {
        if (*text == '\\' || *text == '|')
            result += std::string("\\") + *text;
        else if (*text == '\n')
            result += "\\n";
        else
            result += *text;
    }
    return result;
}

void report(const std::string& file, const std::string& line)
{
    std::ofstream(file, std::ios::app) << line << std::endl;
}

void reply(DBusConnection* bus, DBusMessage* answer)
{
    dbus_connection_send(bus, answer, nullptr);
    dbus_message_unref(answer);
}

void answerNotify(DBusConnection* bus, DBusMessage* call, const std::string& reportFile, dbus_uint32_t& lastId)
{
    const char* application = "";
    dbus_uint32_t replaces = 0;
    const char* icon = "";
    const char* summary = "";
    const char* body = "";
    DBusError error;
    dbus_error_init(&error);
    // The actions, hints and expiry that follow are not read.
    if (!dbus_message_get_args(call, &error, DBUS_TYPE_STRING, &application, DBUS_TYPE_UINT32, &replaces,
            DBUS_TYPE_STRING, &icon, DBUS_TYPE_STRING, &summary, DBUS_TYPE_STRING, &body, DBUS_TYPE_INVALID)) {
        reply(bus, dbus_message_new_error(call, DBUS_ERROR_INVALID_ARGS, error.message));
        dbus_error_free(&error);
        return;
    }
    report(reportFile, "notify " + escaped(application) + "|" + escaped(summary) + "|" + escaped(body));
    DBusMessage* answer = dbus_message_new_method_return(call);
    dbus_uint32_t id = ++lastId;
    dbus_message_append_args(answer, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
    reply(bus, answer);
}

void answerCapabilities(DBusConnection* bus, DBusMessage* call)
{
    DBusMessage* answer = dbus_message_new_method_return(call);
    const char* capabilities[] = { "body" };
    const char** list = capabilities;
    dbus_message_append_args(answer, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &list, 1, DBUS_TYPE_INVALID);
    reply(bus, answer);
}

void answerServerInformation(DBusConnection* bus, DBusMessage* call)
{
    DBusMessage* answer = dbus_message_new_method_return(call);
    const char* name = "notifications-stand-in";
    const char* vendor = "Quillmark tests";
    const char* version = "1";
    const char* specification = "1.2";
    dbus_message_append_args(answer, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &vendor, DBUS_TYPE_STRING, &version,
        DBUS_TYPE_STRING, &specification, DBUS_TYPE_INVALID);
    reply(bus, answer);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: notifications_stand_in ADDRESS REPORT\n";
        return 2;
    }
    const std::string reportFile = argv[2];
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_connection_open_private(argv[1], &error);
    if (bus == nullptr || !dbus_bus_register(bus, &error)) {
        std::cerr << "no bus: " << (dbus_error_is_set(&error) ? error.message : "?") << "\n";
        return 1;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    if (dbus_bus_request_name(bus, "org.freedesktop.Notifications", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error)
        != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::cerr << "could not own the name\n";
        return 1;
    }
    report(reportFile, "ready");

    constexpr const char* interface = "org.freedesktop.Notifications";
    dbus_uint32_t lastId = 0;
    while (dbus_connection_read_write(bus, -1)) {
        while (DBusMessage* message = dbus_connection_pop_message(bus)) {
            if (dbus_message_is_method_call(message, interface, "Notify"))
                answerNotify(bus, message, reportFile, lastId);
            else if (dbus_message_is_method_call(message, interface, "GetCapabilities"))
                answerCapabilities(bus, message);
            else if (dbus_message_is_method_call(message, interface, "GetServerInformation"))
                answerServerInformation(bus, message);
            else if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL)
                reply(bus, dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "Not on this stand-in."));
            dbus_message_unref(message);
        }
        dbus_connection_flush(bus);
    }
    return 0;
}
