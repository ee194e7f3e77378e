// The handheld's button pad inside the box: a uinput device with the pad's 19
// buttons and no axes, which joydev offers as /dev/input/js0, so SDL opens it as
// joystick 0 the way it opens the real pad. It presses and releases buttons on
// lines read from a serial port ("p 12", "r 12") and answers each with "ok" once
// the kernel has the event, so the runner knows when a burst has gone in.
#include <fcntl.h>
#include <linux/uinput.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int padButtons = 19;
// joydev numbers buttons by their code from BTN_JOYSTICK up, so the codes
// 0x120-0x132 reach SDL as buttons 0-18, the handheld's numbers.
constexpr int firstButtonCode = BTN_JOYSTICK;

bool emit(int device, int type, int code, int value)
{
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return write(device, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

int make_pad()
{
    const int device = open("/dev/uinput", O_WRONLY);
    if (device < 0) {
        std::perror("pad: /dev/uinput");
        return -1;
    }
    ioctl(device, UI_SET_EVBIT, EV_KEY);
    for (int button = 0; button < padButtons; ++button) {
        ioctl(device, UI_SET_KEYBIT, firstButtonCode + button);
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    std::strcpy(setup.name, "life box pad");
    if (ioctl(device, UI_DEV_SETUP, &setup) < 0 || ioctl(device, UI_DEV_CREATE) < 0) {
        std::perror("pad: cannot create the device");
        return -1;
    }
    return device;
}

// Raw, so that nothing the runner sends is echoed back or held for editing.
int open_channel(const char* path)
{
    const int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::perror(path);
        return -1;
    }
    termios settings;
    if (tcgetattr(fd, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

void answer(int channel, bool sent)
{
    const char* text = sent ? "ok\n" : "refused\n";
    [[maybe_unused]] const ssize_t written = write(channel, text, std::strlen(text));
}

}  // namespace

int main(int argc, char** argv)
{
    const int device = make_pad();
    const int channel = open_channel(argc > 1 ? argv[1] : "/dev/ttyS1");
    // Commands are read through stdio for its lines; answers go straight out.
    FILE* commands = (channel < 0) ? nullptr : fdopen(dup(channel), "r");
    if (device < 0 || commands == nullptr) {
        return 1;
    }
    char line[64];
    while (std::fgets(line, sizeof line, commands) != nullptr) {
        char action = 0;
        int button = -1;
        const bool valid = std::sscanf(line, " %c %d", &action, &button) == 2 && (action == 'p' || action == 'r') &&
                           button >= 0 && button < padButtons;
        answer(channel, valid && emit(device, EV_KEY, firstButtonCode + button, action == 'p') &&
                            emit(device, EV_SYN, SYN_REPORT, 0));
    }
    return 0;
}
