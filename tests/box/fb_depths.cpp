// Which depths the box's framebuffer takes: each one is asked of /dev/fb0
// with FBIOPUT_VSCREENINFO and FB_ACTIVATE_TEST, as SDL's framebuffer driver
// asks while it lists its modes, and the depths the driver says yes to are
// printed as "@fb-depths 16". A test asks for nothing to change on the screen.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace {

const unsigned depths[] = {1, 2, 4, 8, 12, 15, 16, 24, 32};

}  // namespace

int main()
{
    const int fb = open("/dev/fb0", O_RDWR);
    fb_var_screeninfo current{};
    if (fb < 0 || ioctl(fb, FBIOGET_VSCREENINFO, &current) != 0) {
        std::perror("/dev/fb0");
        return 1;
    }
    std::printf("@fb-depths");
    for (const unsigned depth : depths) {
        fb_var_screeninfo asked = current;
        asked.bits_per_pixel = depth;
        asked.activate = FB_ACTIVATE_TEST;
        if (ioctl(fb, FBIOPUT_VSCREENINFO, &asked) == 0) {
            std::printf(" %u", depth);
        }
    }
    std::printf("\n");
    close(fb);
    return 0;
}
