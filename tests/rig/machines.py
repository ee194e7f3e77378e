"""Each box as its own folder under tests/box (x86/, arm/) defines it: its
box.toml names its QEMU, its kernel, its pad, where its game comes from, and
its profiles, each a way to boot it with the devices it must have and must
not have; the ARM box's folder also holds its kernel's configuration and
patches. This reads a folder into a Machine; nothing about a box is written
anywhere else."""

import os
import tomllib

from rig.screens import ROOT

BOX_FOLDERS = os.path.join(ROOT, "tests", "box")


class Profile:
    """One way to boot a box: the stage it is played as, the QEMU devices and
    modules it adds, whether it has a keyboard, and the devices checked at
    every boot."""

    def __init__(self, name, fields):
        self.name = name
        self.stage = fields["stage"]
        self.qemu = fields.get("qemu", [])
        self.modules = fields.get("modules", [])
        self.keyboard = fields["keyboard"]
        self.must_have = fields.get("must_have", [])
        self.must_not_have = fields.get("must_not_have", [])
        self.input_devices = fields.get("input_devices")  # None: not checked
        self.fb_depths = fields.get("fb_depths")  # None: not checked


class Machine:
    """One kind of box, as its folder defines it."""

    def __init__(self, folder):
        self.folder = folder
        with open(os.path.join(folder, "box.toml"), "rb") as file:
            box = tomllib.load(file)
        self.name = box["name"]
        qemu, kernel, pad, game = box["qemu"], box["kernel"], box["pad"], box["game"]
        self.qemu = qemu["command"]
        self.memory_mb = qemu["memory_mb"]
        self.serial_console = qemu["serial_console"]
        self.card_reader = qemu["card_reader"]
        # How QEMU's screen dump widens the 16-bit colours.
        self.dump_repeats_top_bits = qemu.get("dump_repeats_top_bits", False)
        self.kernel_source = kernel["source"]  # "debian" (fetched) or "built" (here)
        self.kernel_package = kernel.get("package")
        self.kernel_target = kernel.get("target")
        self.device_tree = kernel.get("device_tree")
        self.busybox_package = kernel["busybox"]
        self.command_line = kernel.get("command_line", [])  # the box's own, after the rig's
        # Whether its console starts blanked, as the handheld's does.
        self.console_starts_blanked = kernel.get("console_starts_blanked", False)
        # Whether the kernel traces the game's system calls, with their arguments.
        self.traces_calls = kernel.get("traces_calls", False)
        self.base_modules = kernel.get("modules", [])  # loaded at every boot, before the profile's
        self.pad_channel = pad["channel"]
        self.pad_needs = pad.get("needs", "")
        self.pad_device = pad["device"]
        self.pad_idle_word = pad.get("idle_word", 0)
        self.game_from = game["from"]  # "build" (the x86 game) or "package" (the zip's static life.gpe)
        self.helpers = game["helpers"]
        self.probes = game.get("probes", {})
        self.profiles = [Profile(name, fields) for name, fields in box["profiles"].items()]

    @property
    def modules(self):
        """Every module any profile loads, in a loading order for each."""
        names = list(self.base_modules)
        for profile in self.profiles:
            names += [name for name in profile.modules if name not in names]
        return names

    @property
    def static_game(self):
        return self.game_from == "package"

    @property
    def exe_variable(self):
        """The variable that names another x86 build to test."""
        return "LIFE_EXE" if self.game_from == "build" else None


def read_machines():
    return {machine.name: machine for machine in
            (Machine(os.path.join(BOX_FOLDERS, name)) for name in ("x86", "arm"))}
