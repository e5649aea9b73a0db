/* The runtime must start on every glibc since 2.17, so that on a system too
 * old for the installer it can still say so itself instead of leaving the
 * loader to name a missing symbol version. Every call that this machine's
 * glibc would bind to a newer version is linked, through `--wrap`, to the
 * oldest version of the same function that 64-bit x86 glibc has ever had.
 * The list of wrapped names is in CMakeLists.txt; a test reads the program's
 * version needs, so a name that is missing from it fails the build's tests.
 *
 * Functions that lived in libpthread.so.0 and libdl.so.2 before glibc 2.34
 * are found there on older systems: the runtime needs both libraries, and
 * the loader looks a versioned symbol up in every library it loaded. */

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/stat.h>

#if !defined(__x86_64__)
#error "the oldest glibc symbol versions named here are those of 64-bit x86"
#endif

#define OLDEST "GLIBC_2.2.5"

/* Declares old_NAME as NAME at the oldest version and defines the wrapper
 * that the linker puts in place of every call to NAME. */
#define OLD_FUNCTION(result, name, parameters, arguments)                                                   \
    result old_##name parameters;                                                                          \
    __asm__(".symver old_" #name ", " #name "@" OLDEST);                                                    \
    result __wrap_##name parameters;                                                                       \
    result __wrap_##name parameters { return old_##name arguments; }

OLD_FUNCTION(int, pthread_create, (pthread_t * thread, const pthread_attr_t *attributes, void *(*start)(void *), void *argument),
    (thread, attributes, start, argument))
OLD_FUNCTION(int, pthread_join, (pthread_t thread, void **result), (thread, result))
OLD_FUNCTION(int, pthread_detach, (pthread_t thread), (thread))
OLD_FUNCTION(int, pthread_cancel, (pthread_t thread), (thread))
OLD_FUNCTION(int, pthread_kill, (pthread_t thread, int signal), (thread, signal))
OLD_FUNCTION(int, pthread_sigmask, (int how, const sigset_t *set, sigset_t *old), (how, set, old))
OLD_FUNCTION(int, pthread_attr_setstacksize, (pthread_attr_t * attributes, size_t size), (attributes, size))
OLD_FUNCTION(int, pthread_key_create, (pthread_key_t * key, void (*destructor)(void *)), (key, destructor))
OLD_FUNCTION(int, pthread_key_delete, (pthread_key_t key), (key))
OLD_FUNCTION(void *, pthread_getspecific, (pthread_key_t key), (key))
OLD_FUNCTION(int, pthread_setspecific, (pthread_key_t key, const void *value), (key, value))
OLD_FUNCTION(int, sem_init, (sem_t * semaphore, int shared, unsigned value), (semaphore, shared, value))
OLD_FUNCTION(int, sem_destroy, (sem_t * semaphore), (semaphore))
OLD_FUNCTION(int, sem_post, (sem_t * semaphore), (semaphore))
OLD_FUNCTION(int, sem_wait, (sem_t * semaphore), (semaphore))
OLD_FUNCTION(void *, dlopen, (const char *file, int mode), (file, mode))
OLD_FUNCTION(void *, dlsym, (void *handle, const char *name), (handle, name))
OLD_FUNCTION(int, dlclose, (void *handle), (handle))
OLD_FUNCTION(char *, dlerror, (void), ())

/* Before 2.33 the stat functions were inline calls of these, which take the
 * layout's version first; 1 is the only layout 64-bit x86 has had. */
enum { stat_layout = 1 };
int old_xstat(int layout, const char *path, struct stat *status);
__asm__(".symver old_xstat, __xstat@" OLDEST);
int old_lxstat(int layout, const char *path, struct stat *status);
__asm__(".symver old_lxstat, __lxstat@" OLDEST);
int old_fxstat(int layout, int fd, struct stat *status);
__asm__(".symver old_fxstat, __fxstat@" OLDEST);

int __wrap_stat(const char *path, struct stat *status);
int __wrap_stat(const char *path, struct stat *status)
{
    return old_xstat(stat_layout, path, status);
}

int __wrap_stat64(const char *path, struct stat *status);
int __wrap_stat64(const char *path, struct stat *status)
{
    return old_xstat(stat_layout, path, status);
}

int __wrap_lstat(const char *path, struct stat *status);
int __wrap_lstat(const char *path, struct stat *status)
{
    return old_lxstat(stat_layout, path, status);
}

int __wrap_lstat64(const char *path, struct stat *status);
int __wrap_lstat64(const char *path, struct stat *status)
{
    return old_lxstat(stat_layout, path, status);
}

int __wrap_fstat(int fd, struct stat *status);
int __wrap_fstat(int fd, struct stat *status)
{
    return old_fxstat(stat_layout, fd, status);
}

int __wrap_fstat64(int fd, struct stat *status);
int __wrap_fstat64(int fd, struct stat *status)
{
    return old_fxstat(stat_layout, fd, status);
}

/* fcntl64 is fcntl with 64-bit offsets, which fcntl always had here. Its
 * third argument is an integer or a pointer, passed on the same way. */
int old_fcntl(int fd, int command, ...);
__asm__(".symver old_fcntl, fcntl@" OLDEST);

int __wrap_fcntl64(int fd, int command, ...);
int __wrap_fcntl64(int fd, int command, ...)
{
    va_list rest;
    va_start(rest, command);
    void *argument = va_arg(rest, void *);
    va_end(rest);
    return old_fcntl(fd, command, argument);
}

/* Since 2.34 the start files call a __libc_start_main that runs the
 * program's constructors itself; the old one is given a function that does,
 * as the start files before 2.34 gave it. Destructors were always run by
 * the loader. */
typedef int main_function(int, char **, char **);
typedef void constructor_function(int, char **, char **);
int old_libc_start_main(main_function *program_main, int argc, char **argv, constructor_function *init, void (*fini)(void),
    void (*loader_fini)(void), void *stack_end);
__asm__(".symver old_libc_start_main, __libc_start_main@" OLDEST);

extern void _init(void);
extern constructor_function *__init_array_start[] __attribute__((visibility("hidden")));
extern constructor_function *__init_array_end[] __attribute__((visibility("hidden")));

static void run_constructors(int argc, char **argv, char **environment)
{
    _init();
    for (constructor_function **constructor = __init_array_start; constructor < __init_array_end; ++constructor)
        (*constructor)(argc, argv, environment);
}

int __wrap___libc_start_main(main_function *program_main, int argc, char **argv, constructor_function *init,
    void (*fini)(void), void (*loader_fini)(void), void *stack_end);
int __wrap___libc_start_main(main_function *program_main, int argc, char **argv, constructor_function *init,
    void (*fini)(void), void (*loader_fini)(void), void *stack_end)
{
    (void)init;
    (void)fini;
    return old_libc_start_main(program_main, argc, argv, run_constructors, NULL, loader_fini, stack_end);
}
