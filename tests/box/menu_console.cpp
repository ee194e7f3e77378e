// Stands in for the handheld's menu program inside the box, both ways a game
// meets it. Started as "menu start FOLDER FILE" it starts the game as the
// stock menu does (game/gamesdview.cpp of the maker's gp2xmenu): chdir to the
// game's folder on the card, then execlp("./FILE") in its own process, with
// no shell. Started as the game hands over (no argument), it tells what it
// was handed besides the process, arguments and folder: the console's display
// and keyboard modes, the active console, whether the console is still
// blanked, every open file descriptor and any SDL variable left in its
// environment; then it draws its screen, one colour on the framebuffer, which
// must stay as drawn. A game that skips SDL_Quit hands over a console still in
// graphics mode with SDL's devices open; one that unblanks the console leaves
// its cursor blinking over the menu. Linked statically: the box holds only
// what the game needs.
#include "../menu_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <linux/tiocl.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char* display_mode_name(int mode)
{
    switch (mode) {
    case KD_TEXT: return "KD_TEXT";
    case KD_GRAPHICS: return "KD_GRAPHICS";
    default: return "unknown";
    }
}

const char* keyboard_mode_name(int mode)
{
    switch (mode) {
    case K_RAW: return "K_RAW";
    case K_XLATE: return "K_XLATE";
    case K_MEDIUMRAW: return "K_MEDIUMRAW";
    case K_UNICODE: return "K_UNICODE";
    case K_OFF: return "K_OFF";
    default: return "unknown";
    }
}

// Read before the console is opened, so the list holds only what was inherited.
std::vector<std::string> inherited_descriptors()
{
    std::vector<std::string> lines;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        return lines;
    }
    const int own = dirfd(folder);
    while (dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) {
            continue;
        }
        char target[256] = "";
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        target[length > 0 ? length : 0] = '\0';
        lines.push_back(std::string("menu fd ") + entry->d_name + " " + target);
    }
    closedir(folder);
    return lines;
}

void report_console()
{
    const int console = open("/dev/tty0", O_RDONLY | O_NOCTTY);
    if (console < 0) {
        std::printf("menu console unavailable\n");
        return;
    }
    int displayMode = -1;
    int keyboardMode = -1;
    vt_stat state{};
    ioctl(console, KDGETMODE, &displayMode);
    ioctl(console, KDGKBMODE, &keyboardMode);
    ioctl(console, VT_GETSTATE, &state);
    std::printf("menu console mode %s\n", display_mode_name(displayMode));
    std::printf("menu keyboard mode %s\n", keyboard_mode_name(keyboardMode));
    std::printf("menu active console %d\n", state.v_active);
    char blanked = TIOCL_BLANKEDSCREEN;
    std::printf("menu console %s\n", ioctl(console, TIOCLINUX, &blanked) > 0 ? "blanked" : "unblanked");
    close(console);
}

// The menu's screen: every pixel magenta, a colour that a 16-bit screen shows
// exactly and that no console draws. Drawn through a mapping of the
// framebuffer, as the menu's SDL draws.
const unsigned short menuColour = 0xF81F;

void draw_screen()
{
    const int fb = open("/dev/fb0", O_RDWR);
    fb_var_screeninfo shape{};
    fb_fix_screeninfo layout{};
    void* pixels = MAP_FAILED;
    if (fb >= 0 && ioctl(fb, FBIOGET_VSCREENINFO, &shape) == 0 && ioctl(fb, FBIOGET_FSCREENINFO, &layout) == 0
        && shape.bits_per_pixel == 16) {
        pixels = mmap(nullptr, layout.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fb, 0);
    }
    if (pixels == MAP_FAILED) {
        std::printf("menu screen none\n");
    } else {
        for (unsigned y = 0; y < shape.yres; ++y) {
            unsigned short* line = reinterpret_cast<unsigned short*>(static_cast<char*>(pixels)
                                                                     + y * layout.line_length);
            std::fill(line, line + shape.xres, menuColour);
        }
        munmap(pixels, layout.smem_len);
        std::printf("menu screen drawn\n");
    }
    if (fb >= 0) {
        close(fb);
    }
}

// The menu sets no environment variable of its own (gp2xmenu calls neither
// setenv nor putenv) and the firmware's start-up sets no SDL variable, so
// the game starts without any; one the box's shell may hold is dropped here.
int start_game(const char* folder, const std::string& file)
{
    std::vector<std::string> names;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "SDL_", 4) == 0) {
            names.emplace_back(*variable, std::strcspn(*variable, "="));
        }
    }
    for (const std::string& name : names) {
        unsetenv(name.c_str());
    }
    if (chdir(folder) != 0) {
        std::perror(folder);
        return 127;
    }
    const std::string path = "./" + file;
    execlp(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    std::perror(path.c_str());
    return 127;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "start") == 0) {
        return start_game(argv[2], argv[3]);
    }
    const std::vector<std::string> descriptors = inherited_descriptors();
    std::printf("menu pid %ld\n", static_cast<long>(getpid()));
    std::printf("menu argc %d\n", argc);
    for (int i = 0; i < argc; ++i) {
        std::printf("menu argv[%d] %s\n", i, argv[i]);
    }
    char folder[4096];
    std::printf("menu cwd %s\n", getcwd(folder, sizeof folder) ? folder : "(unknown)");
    report_signals();
    report_console();
    for (const std::string& line : descriptors) {
        std::printf("%s\n", line.c_str());
    }
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "SDL_", 4) == 0) {
            std::printf("menu environment %s\n", *variable);
        }
    }
    draw_screen();
    return 0;
}
