// Test equipment, loaded into the game with LD_PRELOAD: lets a FIFO stand in for
// the handheld's button pad. SDL asks its joystick device how many buttons and
// axes it has; a FIFO cannot answer, and SDL would then drop every button from
// 2 up. Here a FIFO answers like the pad: 19 buttons, no axes. Every other
// ioctl, and every ioctl on anything but a FIFO, goes to the C library as usual.
#include <dlfcn.h>
#include <linux/joystick.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdarg>

namespace {

constexpr unsigned char padButtons = 19;
constexpr unsigned char padAxes = 0;

using IoctlFunction = int (*)(int, unsigned long, void*);

bool is_fifo(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);

    if ((request == JSIOCGBUTTONS || request == JSIOCGAXES) && is_fifo(fd)) {
        *static_cast<unsigned char*>(argument) = (request == JSIOCGBUTTONS) ? padButtons : padAxes;
        return 0;
    }
    static const auto realIoctl = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return realIoctl(fd, request, argument);
}
