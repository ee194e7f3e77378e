// The shell: the controls from keys and pad buttons, the event loop, the wait
// for a press, and whole runs of the program with their trace and hand-over.
#include "fixture.h"

#include "general.h"
#include "gfx.h"
#include "main.h"
#include "sdl_in_use.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LIFE_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LIFE_LEAK_CHECKED 1
#endif
#if LIFE_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

using namespace fixture;

namespace {

// The same command from the keyboard and from the pad.
std::vector<SDL_Event> both_ways(Command command)
{
    return {key_down(command), button_down(command)};
}

// Which key or button an event is, for a failure's message.
std::string press_name(const SDL_Event& event)
{
    if (event.type == SDL_KEYDOWN) {
        return std::string("key ") + SDL_GetKeyName(event.key.keysym.sym);
    }
    return "button " + std::to_string(event.jbutton.button);
}

// Plays the events through the loop, with Quit last so that the loop ends.
void play(std::vector<SDL_Event> events)
{
    events.push_back(key_down(Quit));
    push(events);
    run_event_loop();
}

using ControlsTest = GameTest;

}  // namespace

TEST_F(ControlsTest, MovesStopAtTheFieldsBoundsAndRedrawEachTime)
{
    struct Move {
        Command command;
        int fromX, fromY, toX, toY;
    };
    const Move moves[] = {
        {MoveUp, 5, 5, 5, 4},      {MoveUp, 5, 0, 5, 0},      {MoveDown, 5, 5, 5, 6},
        {MoveDown, 5, 21, 5, 22},  {MoveDown, 5, 22, 5, 22},  {MoveLeft, 5, 5, 4, 5},
        {MoveLeft, 0, 5, 0, 5},    {MoveRight, 5, 5, 6, 5},   {MoveRight, 36, 5, 37, 5},
        {MoveRight, 37, 5, 37, 5},
    };
    for (const Move& move : moves) {
        for (const SDL_Event& event : both_ways(move.command)) {
            cursorX = move.fromX;
            cursorY = move.fromY;
            seams::flips = 0;
            play({event});
            const std::string what = press_name(event) + " from " + std::to_string(move.fromX) + "," +
                                     std::to_string(move.fromY);
            EXPECT_EQ(cursorX, move.toX) << what;
            EXPECT_EQ(cursorY, move.toY) << what;
            EXPECT_EQ(seams::flips, 1) << what;
        }
    }
}

TEST_F(ControlsTest, ToggleSwitchesTheCellUnderTheCursorAndClearEmptiesTheWorld)
{
    cursorX = 3;
    cursorY = 4;
    play({key_down(Toggle)});
    EXPECT_EQ(live_cells(), (Cells{{3, 4}}));
    EXPECT_EQ(pixel_at(8 * 3 + 11, 8 * 4 + 11), liveColour) << "drawn at once";
    play({button_down(Toggle)});
    EXPECT_EQ(live_cells(), Cells{});

    set_live({{1, 1}, {38, 23}});
    seams::flips = 0;
    play({key_down(Clear)});
    EXPECT_EQ(live_cells(), Cells{});
    EXPECT_EQ(seams::flips, 1);
    set_live({{1, 1}});
    play({button_down(Clear)});
    EXPECT_EQ(live_cells(), Cells{});
    EXPECT_EQ(cursorX, 3) << "clearing leaves the cursor where it is";
}

TEST_F(ControlsTest, StepAdvancesOneGenerationWithExactlyOneFlip)
{
    for (const SDL_Event& event : both_ways(Step)) {
        init_grid();
        set_live({{10, 10}, {11, 10}, {12, 10}});
        seams::flips = 0;
        play({event});
        EXPECT_EQ(live_cells(), (Cells{{11, 9}, {11, 10}, {11, 11}})) << press_name(event) << " steps, it does not quit";
        EXPECT_EQ(seams::flips, 1) << press_name(event);
    }
}

// SDL_Init fails at the timer, as under a limit on threads; video is up all
// the same, so the game is played from the keyboard.
TEST_F(ControlsTest, WhenSDLStopsBeforeTheTimerTheKeyboardStillPlays)
{
    SDL_Quit();
    seams::timerCannotStart = true;
    start_SDL();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_JOYSTICK), 0u) << "SDL stopped before the pad";
    seams::flips = 0;
    play({key_down(MoveRight), key_down(Toggle), key_down(Step)});
    EXPECT_EQ(cursorX, 1);
    EXPECT_EQ(live_cells(), Cells{}) << "the toggled cell dies alone at the step";
    EXPECT_EQ(seams::flips, 3);
    EXPECT_EQ(pixel_at(8 * 1 + 11, 8 + 11), deadColour);
}

TEST_F(ControlsTest, EverythingOutsideTheTableDoesNothingAndDrawsNothing)
{
    std::vector<SDL_Event> ignored{key_up(Toggle), key_up(Step), button_up(Step), button_up(Toggle), quit_request()};
    for (SDLKey key : letters_outside_the_table()) {
        ignored.push_back(key_down(key));
    }
    for (int button : buttons_outside_the_table()) {
        ignored.push_back(button_down(button));
    }
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    ignored.push_back(motion);
    SDL_Event axis{};
    axis.type = SDL_JOYAXISMOTION;
    axis.jaxis.value = 20000;
    ignored.push_back(axis);

    cursorX = 7;
    cursorY = 8;
    set_live({{10, 10}, {11, 10}, {12, 10}});
    play(ignored);
    EXPECT_EQ(seams::flips, 0);
    EXPECT_EQ(cursorX, 7);
    EXPECT_EQ(cursorY, 8);
    EXPECT_EQ(live_cells(), (Cells{{10, 10}, {11, 10}, {12, 10}}));
}

TEST_F(ControlsTest, EventsQueuedBehindQuitAreStillCarriedOut)
{
    push({button_down(Quit), button_down(Toggle), key_down(MoveRight)});
    run_event_loop();
    EXPECT_EQ(live_cells(), (Cells{{0, 0}}));
    EXPECT_EQ(cursorX, 1);
    EXPECT_EQ(seams::flips, 2);
    EXPECT_EQ(pixel_at(11, 11), liveColour);
}

TEST_F(ControlsTest, LoopRunsUntilQuitArrivesInALaterBatch)
{
    seams::script = {{key_down(MoveDown)}, {button_down(Quit)}};
    run_event_loop();
    EXPECT_EQ(seams::batchesTaken, 2);
    EXPECT_EQ(cursorY, 1);
}

using WaitTest = GameTest;

TEST_F(WaitTest, ReleasesDoNotEndTheWaitAPressDoes)
{
    struct Case {
        const char* name;
        SDL_Event press;
    };
    for (const Case& c : {Case{"key outside the controls", key_down(letters_outside_the_table().back())},
                          Case{"pad button", button_down(Quit)},
                          Case{"button outside the controls", button_down(buttons_outside_the_table().back())}}) {
        seams::reset();
        seams::script = {{key_up(Quit), button_up(Quit), quit_request()}, {c.press}};
        wait_for_key();
        EXPECT_EQ(seams::batchesTaken, 2) << c.name;
    }
}

TEST_F(WaitTest, APressAlreadyQueuedCountsAndTheQueueIsLeftEmpty)
{
    push({key_down(SDLK_a), key_up(SDLK_a), button_down(3)});
    wait_for_key();
    SDL_Event left;
    EXPECT_EQ(SDL_PollEvent(&left), 0);
}

namespace {

const std::vector<std::string> traceUpToQuit{
    "call start_SDL",
    "init done",
    "video mode set",
    "joystick init",
    "return from start_SDL",
    "go to display_splash",
    "entering display_splash image",
    "splash fine so display",
    "going to wait_for_key",
    "leaving display_splash",
    "returned from display_splash",
    "call quit_SDL",
};

// Splash, a toggle, Quit with its release, a release alone, then the go-ahead.
const std::vector<std::vector<SDL_Event>> shortSession{
    {key_down(SDLK_a)},
    {key_down(Toggle), key_down(Quit), key_up(Quit)},
    {button_up(Quit)},
    {button_down(buttons_outside_the_table().front())},
};

void use_dummy_drivers(const std::string&)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

void start_without_splash(const std::string& folder)
{
    use_dummy_drivers(folder);
    std::remove(splashPath);
}

void start_without_video(const std::string&)
{
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// As over ssh: no display of any kind and no driver named. SDL2 then loads
// Mesa's EGL for its offscreen screen and unloads it at SDL_Quit; what Mesa
// keeps in its globals is out of LeakSanitizer's sight once it is unloaded
// (held loaded, it leaves no leak), so the sanitizer build looks away from
// this child's allocations. The game makes none of its own on this road.
void start_without_a_display(const std::string&)
{
#if LIFE_LEAK_CHECKED
    __lsan_disable();
#endif
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

void start_without_a_timer_thread(const std::string& folder)
{
    use_dummy_drivers(folder);
    seams::timerCannotStart = true;
}

constexpr int cannotStageMenu = 77;

[[noreturn]] void give_up_staging(const char* what)
{
    std::perror(what);
    _exit(cannotStageMenu);
}

// In a private mount namespace, /usr gets an overlay that holds the menu
// stand-in at the handheld's path; the machine's own /usr is never touched.
void stage_menu_program(const std::string& folder)
{
    use_dummy_drivers(folder);
    if (unshare(CLONE_NEWNS) != 0) {
        give_up_staging("unshare");
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        give_up_staging("private mounts");
    }
    const std::string layers = folder + "/layers";
    std::filesystem::create_directory(layers);
    if (mount("layers", layers.c_str(), "tmpfs", 0, nullptr) != 0) {
        give_up_staging("tmpfs");
    }
    std::filesystem::create_directory(layers + "/upper");
    std::filesystem::create_directory(layers + "/work");
    const std::string options = "lowerdir=/usr,upperdir=" + layers + "/upper,workdir=" + layers + "/work";
    if (mount("overlay", "/usr", "overlay", 0, options.c_str()) != 0) {
        give_up_staging("overlay on /usr");
    }
    std::filesystem::create_directories("/usr/gp2x");
    std::filesystem::copy_file(MENU_STANDIN, "/usr/gp2x/gp2xmenu",
                               std::filesystem::copy_options::overwrite_existing);
    chmod("/usr/gp2x/gp2xmenu", 0755);
}

bool menu_program_present() { return access("/usr/gp2x/gp2xmenu", F_OK) == 0; }

bool staging_failed(const GameRun& run) { return run.exited && run.status == cannotStageMenu; }

const char* const unstaged =
    "the hand-over to the menu program is untested: putting the menu stand-in at /usr/gp2x/gp2xmenu takes a "
    "private mount namespace, which needs root; ";

void block_signals(std::initializer_list<int> numbers)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int number : numbers) {
        sigaddset(&blocked, number);
    }
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

void ignore_signals(std::initializer_list<int> numbers)
{
    for (int number : numbers) {
        std::signal(number, SIG_IGN);
    }
}

// Where the menu stand-in's lines begin in a run's output: the end, if nowhere.
std::vector<std::string>::const_iterator menu_start(const GameRun& run)
{
    return std::find_if(run.out.begin(), run.out.end(),
                        [](const std::string& line) { return line.rfind("menu ", 0) == 0; });
}

// The game's own process, the menu's path as its one argument, its folder,
// no signal blocked or ignored and no alarm set.
std::vector<std::string> menu_lines(pid_t game)
{
    return {"menu pid " + std::to_string(game), "menu argc 1", "menu argv[0] /usr/gp2x/gp2xmenu",
            "menu cwd /usr/gp2x", "menu blocked signals none", "menu ignored signals none", "menu alarm none"};
}

// A whole run that went to its end with no menu program to take over: every
// trace line, then the failed hand-over, status 1 and nothing on stderr.
void expect_failed_hand_over(const GameRun& run)
{
    std::vector<std::string> expected = traceUpToQuit;
    expected.push_back("return from quit_SDL");
    EXPECT_EQ(run.out, expected);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
}

}  // namespace

TEST(WholeRunTest, WithoutTheMenuProgramTheTraceEndsWithTheFailedHandOverAndStatusOne)
{
    if (menu_program_present()) {
        GTEST_SKIP() << "this machine has a menu program at /usr/gp2x/gp2xmenu";
    }
    const GameRun run = run_whole_game(shortSession, use_dummy_drivers);
    expect_failed_hand_over(run);
}

TEST(WholeRunTest, WithoutTheSplashPictureTheTraceSaysSoAndThePressIsStillAwaited)
{
    if (menu_program_present()) {
        GTEST_SKIP() << "this machine has a menu program at /usr/gp2x/gp2xmenu";
    }
    // The first batch is only a release: the splash must wait for the press after it.
    std::vector<std::vector<SDL_Event>> session = shortSession;
    session.insert(session.begin(), {key_up(SDLK_a)});
    const GameRun run = run_whole_game(session, start_without_splash);
    std::vector<std::string> expected = traceUpToQuit;
    expected[7] = "splash failed";
    expected.push_back("return from quit_SDL");
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 1);
}

TEST(WholeRunTest, HandsTheProcessOverToTheMenuProgram)
{
    // The game may be started with signals blocked or ignored; the menu
    // starts with none of either.
    const GameRun run = run_whole_game(shortSession, [](const std::string& folder) {
        stage_menu_program(folder);
        block_signals({SIGINT, SIGTERM, SIGUSR1});
        ignore_signals({SIGHUP, SIGPIPE, SIGUSR2});
    });
    if (staging_failed(run)) {
        GTEST_SKIP() << unstaged << run.err;
    }
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> trace(run.out.begin(), menu_start(run));
    EXPECT_EQ(trace, traceUpToQuit) << "every trace line is out before the hand-over";
    EXPECT_EQ(std::vector<std::string>(menu_start(run), run.out.end()), menu_lines(run.pid));
}

namespace {

PrepareChild fault(seams::FaultAt at, int number)
{
    return [at, number](const std::string& folder) {
        use_dummy_drivers(folder);
        seams::faultAt = at;
        seams::faultSignal = number;
    };
}

PrepareChild and_SDL_Quit_failing(seams::QuitFails how, PrepareChild before)
{
    return [how, before](const std::string& folder) {
        before(folder);
        seams::quitFails = how;
    };
}

const std::string noScreen = "life: cannot set the 320x240 video mode: ";
const std::vector<std::string> traceUpToTheScreen{"call start_SDL", "init done"};
const std::vector<std::vector<SDL_Event>> intoPlay{{key_down(SDLK_a)}, {key_down(Toggle)}};

// Every way the game ends but Quit and the go-ahead: what it says last on
// standard error, and the trace it has written out by then. A fault leaves
// out what stdio still held, so there any first part of the trace will do.
struct Ending {
    const char* name;
    PrepareChild prepare;
    std::vector<std::vector<SDL_Event>> session;
    std::string said;
    std::vector<std::string> trace;
    bool traceWhole;
    bool onClassic;  // classic SDL draws the game as text where there is no display
};

const std::vector<Ending> endings{
    {"a video driver that does not exist", start_without_video, {}, noScreen, traceUpToTheScreen, true, true},
    {"no display, and SDL2 falls back to a screen that shows nothing", start_without_a_display, {}, noScreen,
     traceUpToTheScreen, true, false},
    {"SIGSEGV before SDL starts", fault(seams::FaultAt::firstPicture, SIGSEGV), {}, "life: stopped by SIGSEGV\n",
     {}, true, true},
    {"SIGSEGV while the splash waits", fault(seams::FaultAt::idle, SIGSEGV), {}, "life: stopped by SIGSEGV\n",
     traceUpToQuit, false, true},
    {"SIGBUS while the splash waits", fault(seams::FaultAt::idle, SIGBUS), {}, "life: stopped by SIGBUS\n",
     traceUpToQuit, false, true},
    {"SIGILL while the splash waits", fault(seams::FaultAt::idle, SIGILL), {}, "life: stopped by SIGILL\n",
     traceUpToQuit, false, true},
    {"SIGFPE while the splash waits", fault(seams::FaultAt::idle, SIGFPE), {}, "life: stopped by SIGFPE\n",
     traceUpToQuit, false, true},
    {"SIGFPE in play", fault(seams::FaultAt::idle, SIGFPE), intoPlay, "life: stopped by SIGFPE\n", traceUpToQuit,
     false, true},
    {"a fault inside SDL_Quit on the way to the menu",
     and_SDL_Quit_failing(seams::QuitFails::byAFault, use_dummy_drivers), shortSession,
     "life: stopped by SIGSEGV\n", traceUpToQuit, false, true},
    {"SIGSEGV while the splash waits, and the same fault inside SDL_Quit after it",
     and_SDL_Quit_failing(seams::QuitFails::byAFault, fault(seams::FaultAt::idle, SIGSEGV)), {},
     "life: stopped by SIGSEGV\n", traceUpToQuit, false, true},
    {"SIGSEGV while the splash waits, and SDL_Quit never returns",
     and_SDL_Quit_failing(seams::QuitFails::byHanging, fault(seams::FaultAt::idle, SIGSEGV)), {},
     "life: stopped by SIGSEGV\n", traceUpToQuit, false, true},
    // Only an alarm still set, with the game's handler, after SDL's own
    // SDL_Quit has stopped everything of SDL's ends this one.
    {"SIGSEGV while the splash waits, and SDL_Quit never returns once SDL's part is done",
     and_SDL_Quit_failing(seams::QuitFails::byHangingWhenDone, fault(seams::FaultAt::idle, SIGSEGV)), {},
     "life: stopped by SIGSEGV\n", traceUpToQuit, false, true},
};

bool plays_on_this_SDL(const Ending& ending) { return ending.onClassic || sdl_in_use() != Sdl::classic; }

// Its message is the last line on standard error, and the trace is out as the
// ending leaves it.
void expect_said_and_traced(const Ending& ending, const GameRun& run)
{
    const std::string::size_type said = run.err.rfind(ending.said);
    ASSERT_NE(said, std::string::npos) << ending.name << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin() + said, run.err.end(), '\n'), 1) << ending.name << ": " << run.err;
    EXPECT_EQ(run.err.back(), '\n') << ending.name << ": " << run.err;
    const std::vector<std::string> trace(run.out.begin(), menu_start(run));
    if (ending.traceWhole) {
        EXPECT_EQ(trace, ending.trace) << ending.name;
    } else {
        ASSERT_LE(trace.size(), ending.trace.size()) << ending.name;
        EXPECT_TRUE(std::equal(trace.begin(), trace.end(), ending.trace.begin())) << ending.name;
    }
}

}  // namespace

TEST(EndingTest, EachEndingButQuitSaysWhyAndHandsTheProcessOverToTheMenu)
{
    for (const Ending& ending : endings) {
        if (!plays_on_this_SDL(ending)) {
            continue;
        }
        const GameRun run = run_whole_game(ending.session, [&ending](const std::string& folder) {
            stage_menu_program(folder);
            ending.prepare(folder);
        });
        if (staging_failed(run)) {
        GTEST_SKIP() << unstaged << run.err;
    }
        EXPECT_TRUE(run.exited) << ending.name;
        EXPECT_EQ(run.status, 0) << ending.name << ": " << run.err;
        expect_said_and_traced(ending, run);
        EXPECT_EQ(std::vector<std::string>(menu_start(run), run.out.end()), menu_lines(run.pid)) << ending.name;
    }
}

TEST(EndingTest, WithoutTheMenuProgramEachEndingButQuitSaysWhyAndEndsWithStatusOne)
{
    if (menu_program_present()) {
        GTEST_SKIP() << "this machine has a menu program at /usr/gp2x/gp2xmenu";
    }
    for (const Ending& ending : endings) {
        if (!plays_on_this_SDL(ending)) {
            continue;
        }
        const GameRun run = run_whole_game(ending.session, ending.prepare);
        EXPECT_TRUE(run.exited) << ending.name;
        EXPECT_EQ(run.status, 1) << ending.name << ": " << run.err;
        EXPECT_EQ(menu_start(run), run.out.end()) << ending.name;
        expect_said_and_traced(ending, run);
    }
}

// SDL_Init reports the failure, yet the screen is there: the game goes on.
TEST(WholeRunTest, WhenSDLStopsBeforeTheTimerTheTraceGoesOnToTheHandOver)
{
    if (menu_program_present()) {
        GTEST_SKIP() << "this machine has a menu program at /usr/gp2x/gp2xmenu";
    }
    const std::vector<std::vector<SDL_Event>> session{
        {key_down(SDLK_a)},
        {key_down(Toggle), key_down(Step), key_down(Quit)},
        {key_down(SDLK_b)},
    };
    const GameRun run = run_whole_game(session, start_without_a_timer_thread);
    expect_failed_hand_over(run);
}
