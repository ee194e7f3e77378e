// Test equipment, loaded into the game with LD_PRELOAD: lets a FIFO stand in for
// the handheld's button pad, named in SDL_JOYSTICK_DEVICE. A FIFO answers no
// joystick ioctl; here it answers like the kernel's js device of a pad with 19
// buttons and no axes, and the runner writes that device's 8-byte records.
// - Classic SDL 1.2 takes the path without asking, then asks for the counts of
//   buttons and axes; without them it assumes 2 buttons and drops the rest.
// - SDL2, under sdl12-compat, takes the path only if it answers the js name
//   request (else it tries it as an event device, and drops it). It then asks
//   for the counts and for the kernel code of each button, and numbers the
//   buttons in the order of those codes: codes given in rising order make js
//   button N SDL's button N, as on classic SDL.
// Every other ioctl, and every ioctl on anything but a FIFO, goes to the C
// library as usual.
#include <dlfcn.h>
#include <linux/input.h>
#include <linux/joystick.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace {

constexpr unsigned char padButtons = 19;
constexpr unsigned char padAxes = 0;
constexpr char padName[] = "Life stand-in pad";
// Buttons with no meaning of their own to anyone, one code each.
constexpr unsigned short firstButtonCode = BTN_TRIGGER_HAPPY1;

using IoctlFunction = int (*)(int, unsigned long, void*);

bool is_fifo(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

// The name request carries the caller's buffer size in the request number.
bool is_name_request(unsigned long request)
{
    return _IOC_DIR(request) == _IOC_READ && _IOC_TYPE(request) == 'j' && _IOC_NR(request) == _IOC_NR(JSIOCGNAME(0));
}

// Answers as the kernel's js device does; -1 for a request it does not know.
int answer_as_the_pad(unsigned long request, void* argument)
{
    if (request == JSIOCGBUTTONS || request == JSIOCGAXES) {
        *static_cast<unsigned char*>(argument) = (request == JSIOCGBUTTONS) ? padButtons : padAxes;
        return 0;
    }
    if (is_name_request(request)) {
        const int length = std::min<int>(_IOC_SIZE(request), sizeof padName);
        std::memcpy(argument, padName, length);
        return length;
    }
    if (request == JSIOCGBTNMAP) {
        auto* codes = static_cast<unsigned short*>(argument);
        std::memset(codes, 0, _IOC_SIZE(request));
        for (int button = 0; button < padButtons; ++button) {
            codes[button] = static_cast<unsigned short>(firstButtonCode + button);
        }
        return static_cast<int>(_IOC_SIZE(request));
    }
    if (request == JSIOCGAXMAP) {
        std::memset(argument, 0, _IOC_SIZE(request));
        return static_cast<int>(_IOC_SIZE(request));
    }
    return -1;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);

    if (is_fifo(fd)) {
        const int answer = answer_as_the_pad(request, argument);
        if (answer >= 0) {
            return answer;
        }
    }
    static const auto realIoctl = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return realIoctl(fd, request, argument);
}
