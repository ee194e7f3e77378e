"""The three commands: play-test plays the window stages, box-test the boxes,
core-test the ARMv4T core.
Each reads its command line, picks its stages, and plays every chosen
scenario on every stage that the scenario names."""

import os
import sys
import textwrap
import threading
import time
import traceback

from rig.board import PlayFailure
from rig.boxes import MACHINES, BoxStage
from rig.core import CoreStage
from rig.qemu import QemuSilent
from rig.scenarios import SCENARIOS, WHY_STAGES
from rig.screens import ROOT, Screens
from rig.steps import StepFailed, executable_named, log
from rig.window import SDL_NAMES, WindowStage, chosen_sdl, window_name

# Each box profile's stage: the box's first profile is met as "box" and as the
# box's name too (boxes.BoxStage).
BOX_STAGE_KINDS = dict((profile.stage, {"box", machine.name, profile.stage} if at == 0 else {profile.stage})
                       for machine in MACHINES.values() for at, profile in enumerate(machine.profiles))
RUNNER_KINDS = {"play-test": {"window"} | {window_name(name) for name in SDL_NAMES},
                "box-test": set().union(*BOX_STAGE_KINDS.values()),
                "core-test": {"armv4t"}}
STAGE_KINDS = dict([(window_name(name), {"window", window_name(name)}) for name in SDL_NAMES]
                   + list(BOX_STAGE_KINDS.items()) + [("armv4t", {"armv4t"})])


def stages_of(scenario):
    return [stage for stage, kinds in STAGE_KINDS.items() if kinds & scenario.on]


def refuse(runner, usage, why):
    print("%s: %s\n\n%s" % (runner, why, usage.strip()), file=sys.stderr)
    sys.exit(2)


def listed(scenarios, names, runner, usage):
    """--list [SCENARIO ...]: each scenario's doc, every stage it runs on (on
    both runners) and why; a name this runner does not play ends it with 2."""
    unknown = [name for name in names if name not in scenarios]
    if unknown:
        refuse(runner, usage, "no scenario %s; --list names them" % ", ".join(unknown))
    print(textwrap.fill(WHY_STAGES))
    for name in names or scenarios:
        scenario = scenarios[name]
        other = scenario.box_name if name == scenario.name else scenario.name
        print("\n%s: on %s%s" % (name, ", ".join(stages_of(scenario)),
                                 "" if other == name else " (%s in the other runner)" % other))
        for paragraph in (scenario.doc, "Why: " + scenario.why + "."):
            print(textwrap.fill(paragraph, initial_indent="  ", subsequent_indent="  "))
    sys.exit(0)


def chosen_scenarios(arguments, runner, usage):
    """The build folder and the scenarios that the command line names, by the
    names this runner knows them by. Help, --list and an unknown scenario end
    the program here."""
    scenarios = {scenario.name_in(runner): scenario for scenario in SCENARIOS
                 if scenario.on & RUNNER_KINDS[runner]}
    if arguments[:1] in (["-h"], ["--help"]) and len(arguments) == 1:
        print(usage.strip())
        sys.exit(0)
    if not arguments:
        refuse(runner, usage, "no BUILD_FOLDER")
    if arguments[0] == "--list":
        listed(scenarios, arguments[1:], runner, usage)
    options = [argument for argument in arguments if argument.startswith("-")]
    if options:
        refuse(runner, usage, "no option %s" % ", ".join(options))
    build, names = arguments[0], arguments[1:] or list(scenarios)
    unknown = [name for name in names if name not in scenarios]
    if unknown:
        refuse(runner, usage, "no scenario %s; --list names them" % ", ".join(unknown))
    return build, [scenarios[name] for name in names]


def play(runner, stages, chosen):
    """Every chosen scenario on every stage that plays it; 1 if any failed.
    Stages play side by side, each in a thread of its own, as many at once as
    there are cores: a box is one QEMU that keeps one core busy, so two boxes
    on two cores take the time of the longer one, and a third waits for a core
    rather than slow the others past their patience. A scenario whose QEMU stopped answering is played once more,
    in a fresh box: that fault is QEMU's, and says nothing of the game."""
    began = time.monotonic()
    width = max(len(stage.name) for stage in stages)
    tally = {"count": 0, "failed": 0, "retried": 0}
    counting = threading.Lock()
    faults = []

    def add(key):
        with counting:
            tally[key] += 1

    cores = threading.BoundedSemaphore(max(1, os.cpu_count() or 1))

    def play_stage(stage, scenarios):
        try:
            with cores, stage.opened():
                for scenario in scenarios:
                    add("count")
                    play_scenario(runner, stage, scenario, width, add)
        except BaseException as fault:  # a step of the rig failed: the runner ends with it
            faults.append(fault)

    plays = [(stage, [scenario for scenario in chosen if stage.plays(scenario)]) for stage in stages]
    threads = [threading.Thread(target=play_stage, args=play) for play in plays if play[1]]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if faults:
        raise faults[0]
    log("%s: %d of %d scenarios passed in %.1f s%s" % (
        runner, tally["count"] - tally["failed"], tally["count"], time.monotonic() - began,
        "; %d retried in a fresh box after QEMU stopped answering" % tally["retried"] if tally["retried"] else ""))
    return 1 if tally["failed"] else 0


def play_scenario(runner, stage, scenario, width, add):
    """One scenario on one stage, its verdict logged; a fault of the rig's own
    steps (StepFailed) goes on up."""
    name = scenario.name_in(runner)
    try:
        try:
            took = played(stage, scenario)
        except QemuSilent as silence:
            add("retried")
            log("  RETRY %-*s %-20s %s\n        once more, in a fresh box" % (width, stage.name, name, silence))
            took = played(stage, scenario)
        log("  pass  %-*s %-20s %.1f s" % (width, stage.name, name, took))
    except (PlayFailure, QemuSilent) as failure:
        add("failed")
        log("  FAIL  %-*s %-20s %s" % (width, stage.name, name, failure))
    except StepFailed:
        raise
    except Exception:  # a fault of the runner itself: shown, and the rest still run
        add("failed")
        log("  ERROR %-*s %-20s\n%s" % (width, stage.name, name, traceback.format_exc()))


def played(stage, scenario):
    """Plays one scenario on a fresh footing; how long the play took."""
    stage.prepare(scenario)
    started = time.monotonic()
    stage.play(scenario)
    return time.monotonic() - started


def play_test(arguments, usage):
    build, chosen = chosen_scenarios(arguments, "play-test", usage)
    exe = executable_named("LIFE_EXE", "play-test")
    return play("play-test", [WindowStage(build, exe, chosen_sdl())], chosen)


def box_test(arguments, usage):
    build, chosen = chosen_scenarios(arguments, "box-test", usage)
    exes = {name: machine.exe_variable and executable_named(machine.exe_variable, "box-test")
            for name, machine in MACHINES.items()}
    names = (os.environ.get("LIFE_BOX_ARCH") or " ".join(MACHINES)).split()
    unknown = [name for name in names if name not in MACHINES]
    if unknown:
        raise SystemExit("box-test: LIFE_BOX_ARCH names no box %s; there are %s"
                         % (", ".join(unknown), ", ".join(MACHINES)))
    cache = os.path.abspath(os.environ.get("LIFE_BOX_CACHE") or os.path.join(ROOT, ".box-cache"))
    patience = float(os.environ.get("LIFE_BOX_PATIENCE") or 30)
    screens = Screens(os.environ["LIFE_BOX_SCREENS"]) if os.environ.get("LIFE_BOX_SCREENS") else None
    stages = [BoxStage(MACHINES[name], profile, build, exes[name], cache, patience, screens)
              for name in names for profile in MACHINES[name].profiles]
    unplayed = [scenario.box_name for scenario in chosen if not any(stage.plays(scenario) for stage in stages)]
    if unplayed and arguments[1:]:  # named, not just every scenario
        raise SystemExit("box-test: the %s box plays no %s" % (" or ".join(names), ", ".join(unplayed)))
    return play("box-test", stages, chosen)


def core_test(arguments, usage):
    build, chosen = chosen_scenarios(arguments, "core-test", usage)
    qemu = os.environ.get("LIFE_QEMU_ARM")
    if not qemu:
        raise SystemExit("core-test: LIFE_QEMU_ARM names no qemu-arm (scripts/core-test sets it)")
    return play("core-test", [CoreStage(build, qemu)], chosen)
