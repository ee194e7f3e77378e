// The --wrap side of the seams: each wrapper notes what it saw and calls SDL.
#include "seams.h"

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace seams {

// Each call the binary makes to a wrapped SDL function lands in the __wrap_ function of that name,
// and __real_ reaches SDL itself. The wrappers share the variables below: a test sets the switches
// and the script, runs the game, then reads the counters, with reset() to start afresh. The poll
// wrapper drives the game by feeding it the script batch by batch, while the load, convert and
// free wrappers keep picturesHeld and the set of held surfaces in step.
int flips = 0;
int picturesHeld = 0;
int strayFrees = 0;
int refusedBlits = 0;
bool recordBlits = false;
std::vector<Blit> blits;
bool timerCannotStart = false;
std::deque<std::vector<SDL_Event>> script;
int batchesTaken = 0;
FaultAt faultAt = FaultAt::nowhere;
int faultSignal = 0;
QuitFails quitFails = QuitFails::never;

namespace {
constexpr unsigned int hangSeconds = 20;
// A game waiting for input that the test never sends would spin for ever.
constexpr long idlePollLimit = 2'000'000;
long idlePolls = 0;
bool emptySeen = false;  // the game has found the queue empty since the last batch
std::set<SDL_Surface*> held;  // a double free shows even when a leak would balance the count

// Builds the pixel from its bytes, the lowest address first, so it works for 1 to 4 bytes a pixel:
// bytes 0x12, 0x34, 0x56 give 0x563412. SDL_GetRGB then turns that into colours through the
// picture's own format.
Rgb top_left_colour(SDL_Surface* picture)
{
    Uint32 pixel = 0;
    SDL_LockSurface(picture);
    const auto* bytes = static_cast<const Uint8*>(picture->pixels);
    for (int i = 0; i < picture->format->BytesPerPixel; ++i) {
        pixel |= static_cast<Uint32>(bytes[i]) << (8 * i);
    }
    SDL_UnlockSurface(picture);
    Rgb colour;
    SDL_GetRGB(pixel, picture->format, &colour.r, &colour.g, &colour.b);
    return colour;
}

void fault_if_now(FaultAt moment)
{
    if (faultAt == moment) {
        // Cleared before the raise, so the fault comes once: a handler that polls or loads again
        // does not set it off a second time.
        faultAt = FaultAt::nowhere;
        std::raise(faultSignal);
    }
}

// Long past the game's own patience; a game without one ends here.
[[noreturn]] void hang()
{
    sleep(hangSeconds);
    std::fprintf(stderr, "test child: SDL_Quit hung for %u s and nothing ended it\n", hangSeconds);
    _exit(98);
}

// A page mapped without any access right makes the store fault for certain, where a made-up
// address might happen to be mapped. The volatile keeps the compiler from dropping a store that
// nobody reads.
void touch_forbidden_memory()
{
    void* page = mmap(nullptr, sysconf(_SC_PAGESIZE), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        throw std::runtime_error("cannot map a page to fault on");
    }
    *static_cast<volatile char*>(page) = 1;
}
}  // namespace

// Leaves picturesHeld and held as they are: surfaces still alive now will be freed later, and with
// an emptied record each would count as a stray free.
void reset()
{
    flips = 0;
    strayFrees = 0;
    refusedBlits = 0;
    recordBlits = false;
    timerCannotStart = false;
    blits.clear();
    script.clear();
    batchesTaken = 0;
    idlePolls = 0;
    emptySeen = false;
    faultAt = FaultAt::nowhere;
    faultSignal = 0;
    quitFails = QuitFails::never;
}

}  // namespace seams

extern "C" {

int __real_SDL_Init(Uint32 flags);
void __real_SDL_Quit();
int __real_SDL_Flip(SDL_Surface* surface);
int __real_SDL_PollEvent(SDL_Event* event);
int __real_SDL_UpperBlit(SDL_Surface* src, SDL_Rect* srcRect, SDL_Surface* dst, SDL_Rect* dstRect);
SDL_Surface* __real_SDL_LoadBMP_RW(SDL_RWops* source, int freeSource);
SDL_Surface* __real_SDL_ConvertSurface(SDL_Surface* source, SDL_PixelFormat* format, Uint32 flags);
void __real_SDL_FreeSurface(SDL_Surface* surface);

int __wrap_SDL_Init(Uint32 flags)
{
    if (!seams::timerCannotStart) {
        return __real_SDL_Init(flags);
    }
    // Video and audio really start, so a screen can be opened. The error text is set after that
    // call, which might set one of its own.
    __real_SDL_Init(flags & (SDL_INIT_VIDEO | SDL_INIT_AUDIO));
    SDL_SetError("Not enough resources to create thread");
    return -1;
}

void __wrap_SDL_Quit()
{
    const seams::QuitFails fails = seams::quitFails;
    // Cleared before anything fails, so a second SDL_Quit, such as one from a signal handler, goes
    // straight to SDL. The local copy still serves the check after the real call.
    seams::quitFails = seams::QuitFails::never;
    if (fails == seams::QuitFails::byAFault) {
        seams::touch_forbidden_memory();
    }
    if (fails == seams::QuitFails::byHanging) {
        seams::hang();
    }
    __real_SDL_Quit();
    if (fails == seams::QuitFails::byHangingWhenDone) {
        seams::hang();
    }
}

int __wrap_SDL_Flip(SDL_Surface* surface)
{
    ++seams::flips;
    return __real_SDL_Flip(surface);
}

int __wrap_SDL_PollEvent(SDL_Event* event)
{
    // SDL's own queue comes first, so events a test pushed directly are played before the script.
    if (__real_SDL_PollEvent(event)) {
        seams::idlePolls = 0;
        return 1;
    }
    // The game must see the queue empty once between two batches, as it would
    // between two presses of a real player.
    if (!seams::emptySeen) {
        seams::emptySeen = true;
        return 0;
    }
    if (!seams::script.empty()) {
        seams::emptySeen = false;
        // A copy, because SDL_PushEvent takes a pointer to a non-const event.
        for (SDL_Event queued : seams::script.front()) {
            SDL_PushEvent(&queued);
        }
        seams::script.pop_front();
        ++seams::batchesTaken;
        // Hands out the batch's first event in this same call; the rest wait in the queue for the
        // next polls.
        return __real_SDL_PollEvent(event);
    }
    // Reached once the queue has been seen empty and the script has run out, which is what counts
    // as idle.
    seams::fault_if_now(seams::FaultAt::idle);
    if (++seams::idlePolls > seams::idlePollLimit) {
        seams::idlePolls = 0;
        throw std::runtime_error("the game waits for input that the test never sends");
    }
    return 0;
}

int __wrap_SDL_UpperBlit(SDL_Surface* src, SDL_Rect* srcRect, SDL_Surface* dst, SDL_Rect* dstRect)
{
    // Noted before the real call, because SDL clips the blit and writes the result back into
    // dstRect; afterwards x and y might no longer be what the game asked for.
    if (seams::recordBlits) {
        seams::Blit blit;
        blit.missing = (src == nullptr);
        if (src != nullptr) {
            blit.colour = seams::top_left_colour(src);
        }
        blit.x = dstRect ? dstRect->x : 0;
        blit.y = dstRect ? dstRect->y : 0;
        seams::blits.push_back(blit);
    }
    const int result = __real_SDL_UpperBlit(src, srcRect, dst, dstRect);
    // A blit without a source fails too, but that is a missing picture, not a refused one.
    if (src != nullptr && result < 0) {
        ++seams::refusedBlits;
    }
    return result;
}

SDL_Surface* __wrap_SDL_LoadBMP_RW(SDL_RWops* source, int freeSource)
{
    seams::fault_if_now(seams::FaultAt::firstPicture);
    SDL_Surface* picture = __real_SDL_LoadBMP_RW(source, freeSource);
    if (picture != nullptr) {
        ++seams::picturesHeld;
        seams::held.insert(picture);
    }
    return picture;
}

// A picture the game converts is the game's to release, like one it loads.
SDL_Surface* __wrap_SDL_ConvertSurface(SDL_Surface* source, SDL_PixelFormat* format, Uint32 flags)
{
    SDL_Surface* picture = __real_SDL_ConvertSurface(source, format, flags);
    if (picture != nullptr) {
        ++seams::picturesHeld;
        seams::held.insert(picture);
    }
    return picture;
}

void __wrap_SDL_FreeSurface(SDL_Surface* surface)
{
    if (surface != nullptr) {
        --seams::picturesHeld;
        // A surface absent from the set was freed before or never counted. picturesHeld drops all
        // the same, so strayFrees is what tells such a free from a proper one.
        if (seams::held.erase(surface) == 0) {
            ++seams::strayFrees;
        }
    }
    __real_SDL_FreeSurface(surface);
}

}  // extern "C"
