// The handheld's button pad inside the box. It presses and releases buttons on
// lines read from a serial port ("p 12", "r 12") and answers each with "ok"
// once the game can have it, so the runner knows when a burst has gone in
// (usage: box_pad CHANNEL [IDLE_WORD]). It
// offers the pad to SDL one of two ways, chosen when it is built:
// - PAD_STATE_WORD (the ARM box): as the handheld's SDL reads the pad, a
//   state word at the start of /dev/GPIO, bit n set while button n is held.
//   Here /dev/GPIO is a regular file whose first 4 bytes this helper rewrites.
//   The word with nothing held is the one the box names (its second
//   argument): on the F100, mmsp2-key.c reads bits 19-31 as 1, 0xFFF80000,
//   and a button sets its bit on top.
//   A word is a level, not a queue: a press written and at once released
//   would never be seen. So each change is held until the game has read the
//   file since it was written (the helper clears the file's access time after
//   writing, and a read sets it again), or for at most a few seconds when no
//   game reads it.
// - otherwise (the x86 box): a uinput device with the pad's 19 buttons and no
//   axes, which joydev offers as /dev/input/js0, so SDL's Linux joystick
//   driver opens it as joystick 0. The kernel queues the events itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifndef PAD_STATE_WORD
#include <linux/uinput.h>
#include <sys/ioctl.h>
#endif

namespace {

constexpr int padButtons = 19;

#ifdef PAD_STATE_WORD

constexpr const char* padFile = "/dev/GPIO";
constexpr int longestHoldMs = 3000;
constexpr int lookEveryMs = 2;

long long now_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

class Pad {
public:
    bool open(std::uint32_t idle)
    {
        device_ = ::open(padFile, O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (device_ < 0) {
            std::perror(padFile);
            return false;
        }
        return set(idle);
    }

    bool change(int button, bool pressed)
    {
        const std::uint32_t bit = std::uint32_t{1} << button;
        return set(pressed ? (state_ | bit) : (state_ & ~bit));
    }

private:
    bool set(std::uint32_t state)
    {
        unsigned char word[4];
        for (int at = 0; at < 4; ++at) {
            word[at] = static_cast<unsigned char>(state >> (8 * at));  // the ARM's own byte order
        }
        if (pwrite(device_, word, sizeof word, 0) != static_cast<ssize_t>(sizeof word)) {
            std::perror("pad: writing /dev/GPIO");
            return false;
        }
        state_ = state;
        // Access time 0: the next read of the file (relatime updates an access
        // time older than the file's change) shows that the word was read.
        const timespec times[2] = {{0, 0}, {0, UTIME_OMIT}};
        if (futimens(device_, times) != 0) {
            std::perror("pad: clearing the access time of /dev/GPIO");
            return false;
        }
        const long long until = now_ms() + longestHoldMs;
        struct stat status;
        while (fstat(device_, &status) == 0 && status.st_atim.tv_sec == 0 && now_ms() < until) {
            usleep(lookEveryMs * 1000);  // a tick of the kernel's clock, at least
        }
        return true;
    }

    int device_ = -1;
    std::uint32_t state_ = 0;
};

#else

// joydev numbers buttons by their code from BTN_JOYSTICK up, so the codes
// 0x120-0x132 reach SDL as buttons 0-18, the handheld's numbers.
constexpr int firstButtonCode = BTN_JOYSTICK;

class Pad {
public:
    bool open(std::uint32_t)
    {
        device_ = ::open("/dev/uinput", O_WRONLY);
        if (device_ < 0) {
            std::perror("pad: /dev/uinput");
            return false;
        }
        ioctl(device_, UI_SET_EVBIT, EV_KEY);
        for (int button = 0; button < padButtons; ++button) {
            ioctl(device_, UI_SET_KEYBIT, firstButtonCode + button);
        }
        uinput_setup setup{};
        setup.id.bustype = BUS_VIRTUAL;
        std::strcpy(setup.name, "life box pad");
        if (ioctl(device_, UI_DEV_SETUP, &setup) < 0 || ioctl(device_, UI_DEV_CREATE) < 0) {
            std::perror("pad: cannot create the device");
            return false;
        }
        return true;
    }

    bool change(int button, bool pressed)
    {
        return emit(EV_KEY, firstButtonCode + button, pressed) && emit(EV_SYN, SYN_REPORT, 0);
    }

private:
    bool emit(int type, int code, int value)
    {
        input_event event{};
        event.type = type;
        event.code = code;
        event.value = value;
        return write(device_, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
    }

    int device_ = -1;
};

#endif

// Raw, so that nothing the runner sends is echoed back or held for editing;
// and deaf to the modem lines, which the ARM board's serial ports leave low:
// without CLOCAL the first read there ends as if the line had hung up.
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
        settings.c_cflag |= CLOCAL;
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
    Pad pad;
    const bool made = pad.open(argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0)) : 0);
    const int channel = open_channel(argc > 1 ? argv[1] : "/dev/ttyS1");
    // Commands are read through stdio for its lines; answers go straight out.
    FILE* commands = (channel < 0) ? nullptr : fdopen(dup(channel), "r");
    if (!made || commands == nullptr) {
        return 1;
    }
    char line[64];
    while (std::fgets(line, sizeof line, commands) != nullptr) {
        char action = 0;
        int button = -1;
        const bool valid = std::sscanf(line, " %c %d", &action, &button) == 2 && (action == 'p' || action == 'r') &&
                           button >= 0 && button < padButtons;
        answer(channel, valid && pad.change(button, action == 'p'));
    }
    return 0;
}
