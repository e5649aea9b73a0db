#include "desktop_notice.h"

#include "program_path.h"

#include <dbus/dbus.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const char application[] = "Quillmark Installer";
static const char summary[] = "The Quillmark installer could not start";

/* How long the bus may take, from connecting to the notification's answer. */
enum { bus_deadline_ms = 3000, call_timeout_ms = 2000 };

/* libdbus is in every desktop's base set, but the runtime needs nothing but
 * glibc to start, so it is loaded only here. */
struct bus_library {
    __typeof__(dbus_error_init) *error_init;
    __typeof__(dbus_connection_open_private) *open_private;
    __typeof__(dbus_bus_register) *register_on_bus;
    __typeof__(dbus_message_new_method_call) *new_method_call;
    __typeof__(dbus_message_iter_init_append) *init_append;
    __typeof__(dbus_message_iter_append_basic) *append_basic;
    __typeof__(dbus_message_iter_open_container) *open_container;
    __typeof__(dbus_message_iter_close_container) *close_container;
    __typeof__(dbus_connection_send_with_reply_and_block) *call;
};

/* The POSIX way to take a function from dlsym without a cast from an object
 * pointer. */
#define LOAD(library, handle, field, name) (*(void **)&(library)->field = dlsym(handle, name)) != NULL

static int load_bus_library(struct bus_library *library)
{
    void *handle = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
    return handle && LOAD(library, handle, error_init, "dbus_error_init")
        && LOAD(library, handle, open_private, "dbus_connection_open_private")
        && LOAD(library, handle, register_on_bus, "dbus_bus_register")
        && LOAD(library, handle, new_method_call, "dbus_message_new_method_call")
        && LOAD(library, handle, init_append, "dbus_message_iter_init_append")
        && LOAD(library, handle, append_basic, "dbus_message_iter_append_basic")
        && LOAD(library, handle, open_container, "dbus_message_iter_open_container")
        && LOAD(library, handle, close_container, "dbus_message_iter_close_container")
        && LOAD(library, handle, call, "dbus_connection_send_with_reply_and_block");
}

/* The session bus as libdbus would find it, but never by starting one. */
static int session_bus_address(char *address, size_t size)
{
    const char *named = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named && *named)
        return (size_t)snprintf(address, size, "%s", named) < size ? 0 : -1;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    char socket[PATH_MAX];
    struct stat status;
    if (!runtime || (size_t)snprintf(socket, sizeof socket, "%s/bus", runtime) >= sizeof socket
        || stat(socket, &status) != 0 || !S_ISSOCK(status.st_mode))
        return -1;
    return (size_t)snprintf(address, size, "unix:path=%s", socket) < size ? 0 : -1;
}

/* Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
 * expire_timeout): critical, and kept until the person closes it, since
 * nothing else will tell them and they may not be looking when it comes. */
static DBusMessage *notification(const struct bus_library *bus, const char *sentence)
{
    DBusMessage *call = bus->new_method_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify");
    if (!call)
        return NULL;
    const char *name = application, *icon = "dialog-error", *title = summary, *key = "urgency";
    dbus_uint32_t replaces = 0;
    dbus_int32_t expires = 0;
    unsigned char critical = 2;
    DBusMessageIter arguments, actions, hints, hint, value;
    bus->init_append(call, &arguments);
    int built = bus->append_basic(&arguments, DBUS_TYPE_STRING, &name)
        && bus->append_basic(&arguments, DBUS_TYPE_UINT32, &replaces)
        && bus->append_basic(&arguments, DBUS_TYPE_STRING, &icon)
        && bus->append_basic(&arguments, DBUS_TYPE_STRING, &title)
        && bus->append_basic(&arguments, DBUS_TYPE_STRING, &sentence)
        && bus->open_container(&arguments, DBUS_TYPE_ARRAY, "s", &actions)
        && bus->close_container(&arguments, &actions)
        && bus->open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &hints)
        && bus->open_container(&hints, DBUS_TYPE_DICT_ENTRY, NULL, &hint)
        && bus->append_basic(&hint, DBUS_TYPE_STRING, &key)
        && bus->open_container(&hint, DBUS_TYPE_VARIANT, "y", &value)
        && bus->append_basic(&value, DBUS_TYPE_BYTE, &critical)
        && bus->close_container(&hint, &value)
        && bus->close_container(&hints, &hint)
        && bus->close_container(&arguments, &hints)
        && bus->append_basic(&arguments, DBUS_TYPE_INT32, &expires);
    return built ? call : NULL;
}

/* In a child of its own, which exits 0 once the notification service has
 * answered: whatever libdbus does, or however long the bus takes, the
 * runtime is not held up and not taken down with it. What it allocates is
 * freed by its exit. */
static void notify_and_exit(const char *address, const char *sentence)
{
    struct bus_library bus;
    if (!load_bus_library(&bus))
        _exit(1);
    DBusError error;
    bus.error_init(&error);
    DBusConnection *connection = bus.open_private(address, &error);
    if (!connection || !bus.register_on_bus(connection, &error))
        _exit(1);
    DBusMessage *call = notification(&bus, sentence);
    _exit(call && bus.call(connection, call, call_timeout_ms, &error) ? 0 : 1);
}

static int notify_over_session_bus(const char *sentence)
{
    char address[1024];
    if (session_bus_address(address, sizeof address) != 0)
        return -1;
    int done[2];
    if (pipe2(done, O_CLOEXEC) != 0)
        return -1;
    pid_t notifier = fork();
    if (notifier == 0) {
        close(done[0]);
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devnull >= 0)
            dup2(devnull, STDERR_FILENO);
        /* The pipe closes when the child ends, however it ends. */
        notify_and_exit(address, sentence);
    }
    close(done[1]);
    if (notifier < 0) {
        close(done[0]);
        return -1;
    }
    struct pollfd ended = { .fd = done[0], .events = POLLIN };
    int polled;
    while ((polled = poll(&ended, 1, bus_deadline_ms)) < 0 && errno == EINTR)
        ;
    close(done[0]);
    if (polled == 0)
        kill(notifier, SIGKILL);
    int status = 0;
    while (waitpid(notifier, &status, 0) < 0 && errno == EINTR)
        ;
    return polled > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

/* The dialog stays up until the person closes it; the runtime does not wait
 * for that. It runs in a session of its own, reaped by whoever adopts it. */
static int open_dialog(const char *tool, char *const arguments[])
{
    static const char *const no_folders[] = { NULL };
    char program[PATH_MAX];
    if (program_path(tool, no_folders, program, sizeof program) != 0)
        return -1;
    pid_t starter = fork();
    if (starter == 0) {
        setsid();
        if (fork() == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, NULL);
            int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
            for (int fd = STDIN_FILENO; devnull >= 0 && fd <= STDERR_FILENO; ++fd)
                dup2(devnull, fd);
            execv(program, arguments);
        }
        _exit(0);
    }
    while (starter > 0 && waitpid(starter, NULL, 0) < 0 && errno == EINTR)
        ;
    return starter > 0 ? 0 : -1;
}

void desktop_notice_show(const char *sentence)
{
    if (notify_over_session_bus(sentence) == 0)
        return;
    char title[64], text[8192];
    snprintf(title, sizeof title, "--title=%s", application);
    snprintf(text, sizeof text, "--text=%s", sentence);
    char *const zenity[] = { "zenity", "--error", title, "--no-markup", text, NULL };
    if (open_dialog("zenity", zenity) == 0)
        return;
    char *const kdialog[] = { "kdialog", "--title", (char *)application, "--error", (char *)sentence, NULL };
    open_dialog("kdialog", kdialog);
}
