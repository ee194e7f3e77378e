// The box's hand on its console in front (/dev/tty0), for the states the
// firmware may leave it in before a game starts, and the word on it at boot:
//   console            prints "blanked" or "unblanked" (TIOCL_BLANKEDSCREEN)
//   console graphics   sets it to KD_GRAPHICS       console text    to KD_TEXT
//   console lock       locks switching (VT_LOCKSWITCH)   console unlock  unlocks it
// The handheld's console starts blanked (console.c of the maker's 2.4.25
// kernel, "int console_blanked = 1; // fake"), and so does the ARM box's.
// Linked statically: the box holds only what the game needs.
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/tiocl.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

int tioclinux(int console, char subcode)
{
    char argument = subcode;
    return ioctl(console, TIOCLINUX, &argument);
}

int change(int console, const char* what)
{
    if (std::strcmp(what, "graphics") == 0) {
        return ioctl(console, KDSETMODE, KD_GRAPHICS);
    }
    if (std::strcmp(what, "text") == 0) {
        return ioctl(console, KDSETMODE, KD_TEXT);
    }
    if (std::strcmp(what, "lock") == 0) {
        return ioctl(console, VT_LOCKSWITCH, 1);
    }
    if (std::strcmp(what, "unlock") == 0) {
        return ioctl(console, VT_UNLOCKSWITCH, 1);
    }
    std::fprintf(stderr, "console: no such change: %s\n", what);
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int console = open("/dev/tty0", O_RDWR | O_NOCTTY);
    if (console < 0) {
        std::perror("/dev/tty0");
        return 1;
    }
    if (argc > 1 && change(console, argv[1]) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    if (argc == 1) {
        std::printf("%s\n", tioclinux(console, TIOCL_BLANKEDSCREEN) > 0 ? "blanked" : "unblanked");
    }
    close(console);
    return 0;
}
