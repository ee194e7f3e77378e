"""What a box is made of besides the game: its kernel and a busybox, kept in
a cache: for the x86 box Debian 12's own kernel and the modules the box loads,
for the ARM box a kernel and its modules built here from Debian 12's source with
the configuration and patches in its folder (tests/box/arm); and the
libraries the x86 game loads, found on this machine."""

import fcntl
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time

from rig.screens import ROOT
from rig.steps import StepFailed, log, run


# The boxes stand for a fixed device, so their kernel and busybox are Debian
# 12's on a host of any release, like the handheld's SDL: a newer kernel names
# its modules otherwise, and the box would change with the host. They come from
# the archive of the machine's own apt set-up (scripts/sdl-source knows it),
# through a private apt folder, so the machine's own set-up stays as it is and
# needs no foreign architecture.
PINNED_SUITE = "bookworm"
PINNED_ARCHITECTURES = ["amd64", "armel"]


def pinned_apt(cache):
    """apt's options for the private folder of the pinned suite, whose lists
    are fetched the first time."""
    folder = os.path.join(cache, "apt-" + PINNED_SUITE)
    options = ["-o", "Dir::Etc::SourceList=/dev/null", "-o", "Dir::Etc::SourceParts=" + folder + "/sources",
               "-o", "Dir::State::Lists=" + folder + "/lists", "-o", "Dir::Cache=" + folder + "/cache",
               # What the host has installed must not stand in for the pinned
               # version: Debian 13's own busybox-static is newer than 12's.
               "-o", "Dir::State::status=/dev/null"]
    for name in PINNED_ARCHITECTURES:
        options += ["-o", "APT::Architectures::=" + name]
    if not os.path.isfile(os.path.join(folder, "updated")):
        entry = run([os.path.join(ROOT, "scripts", "sdl-source"), "entry", PINNED_SUITE],
                    "finding the archive in the machine's apt set-up").stdout
        for sub in ("sources", "lists/partial", "cache/archives/partial"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        with open(os.path.join(folder, "sources", "pinned.sources"), "w") as sources:
            sources.write(entry.replace("Types: deb-src", "Types: deb")
                          + "Architectures: %s\n" % " ".join(PINNED_ARCHITECTURES))
        log("box-test: reading Debian's %s package lists (once; kept in %s)" % (PINNED_SUITE, folder))
        run(["apt-get"] + options + ["update", "-qq"], "reading the %s package lists" % PINNED_SUITE)
        open(os.path.join(folder, "updated"), "w").close()
    return options


def kernel_package(cache, machine):
    """The kernel package that Debian 12's kernel meta package names."""
    depends = run(["apt-cache"] + pinned_apt(cache) + ["depends", machine.kernel_package],
                  "looking up the kernel %s" % machine.kernel_package).stdout
    found = re.search(r"Depends: (linux-image-\S+)", depends)
    if not found:
        raise StepFailed("looking up the kernel: Debian's %s knows no kernel for %s"
                         % (PINNED_SUITE, machine.kernel_package))
    return found.group(1)


class Kernel:
    """A box's kernel, its modules in loading order, its device tree if the
    board takes one, and its busybox."""

    def __init__(self, folder, machine, device_tree=None):
        self.vmlinuz = os.path.join(folder, "vmlinuz")
        self.modules = [os.path.join(folder, name + ".ko") for name in machine.modules]
        self.busybox = os.path.join(folder, "busybox")
        self.device_tree = device_tree and os.path.join(folder, device_tree)

    def files(self):
        return [self.vmlinuz, self.busybox] + self.modules + ([self.device_tree] if self.device_tree else [])


def fresh_work_folder(cache):
    """A folder to fetch or build into, in the cache, after removing what a
    run that was killed meanwhile left there."""
    os.makedirs(cache, exist_ok=True)
    for name in os.listdir(cache):
        if name.startswith("fetching-"):
            shutil.rmtree(os.path.join(cache, name), ignore_errors=True)
    work = tempfile.mkdtemp(prefix="fetching-", dir=cache)
    os.chmod(work, 0o755)  # apt's download user can then write there
    return work


def copy_modules(tree, machine, staged, doing):
    """Every module the box's profiles load, found in the tree, into staged."""
    wanted = {name + ".ko" for name in machine.modules}
    for folder_path, _, names in os.walk(tree):
        for name in wanted.intersection(names):
            shutil.copy(os.path.join(folder_path, name), staged)
    missing = sorted(name for name in wanted if not os.path.isfile(os.path.join(staged, name)))
    if missing:
        raise StepFailed("%s: it holds no %s" % (doing, ", ".join(missing)))


def download(cache, packages, work):
    """Debian 12's packages, fetched into work; their .deb files."""
    log("box-test: fetching %s from Debian %s (once; kept in %s)" % (" ".join(packages), PINNED_SUITE, cache))
    run(["apt-get"] + pinned_apt(cache) + ["download"] + packages, "fetching %s" % " ".join(packages), cwd=work)
    return sorted(os.path.join(work, name) for name in os.listdir(work) if name.endswith(".deb"))


def fetch_kernel(cache, machine):
    """The kernel and the modules the box loads, and its busybox, from the
    cache, or else from Debian's packages unpacked into it (only what the box
    needs is kept)."""
    package = kernel_package(cache, machine)
    folder = os.path.join(cache, package.replace(":", "_"))
    kernel = Kernel(folder, machine)
    if all(os.path.isfile(path) for path in kernel.files()):
        return kernel
    work = fresh_work_folder(cache)
    try:
        unpacked = os.path.join(work, "unpacked")
        for deb in download(cache, [package, machine.busybox_package], work):
            run(["dpkg-deb", "-x", deb, unpacked], "unpacking %s" % os.path.basename(deb))
        staged = os.path.join(work, "kept")
        os.makedirs(staged)
        boot = os.path.join(unpacked, "boot")
        shutil.copy(os.path.join(boot, next(n for n in os.listdir(boot) if n.startswith("vmlinuz"))),
                    os.path.join(staged, "vmlinuz"))
        shutil.copy(os.path.join(unpacked, "bin", "busybox"), staged)
        copy_modules(os.path.join(unpacked, "lib", "modules"), machine, staged, "unpacking the kernel %s" % package)
        shutil.rmtree(folder, ignore_errors=True)
        os.rename(staged, folder)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return kernel


# ---------------------------------------------------------------------------
# The ARM box's kernel, built here: Debian's ARM kernels all leave out the old
# ABI's compatibility, which the handheld's programs need. Debian 12's source
# with the box's own patches (its folder's kernel-*.patch, in name order),
# configured from nothing (allnoconfig) with the options the box needs (its
# folder's kernel.config), compiled by the pinned armel cross compiler, with
# the modules its profiles load. Built once per source version, configuration,
# patches and compiler, and kept outside the clone: a changed configuration
# builds a new one beside the old.

KERNEL_SOURCE = "linux-source-6.1"
# Left unpacked: the biggest parts of the 1.3 GB source that neither the
# configuration nor this build reads (documentation, other boards' device
# trees, a graphics card's register headers, the kernel's own test suites).
KERNEL_SOURCE_LEFT_OUT = ["*/Documentation/?*/*", "*/arch/arm64/boot/dts", "*/drivers/gpu/drm/amd/include/asic_reg",
                          "*/tools/testing"]


def kernel_recipe(machine):
    """The box's kernel configuration and its patches, as (path, content)."""
    patches = sorted(name for name in os.listdir(machine.folder) if name.startswith("kernel-") and name.endswith(".patch"))
    return [(os.path.join(machine.folder, name), open(os.path.join(machine.folder, name), "rb").read())
            for name in ["kernel.config"] + patches]


def kernel_cache():
    return os.path.abspath(os.environ.get("LIFE_BOX_KERNEL_CACHE") or "/var/cache/life/box-kernel")


def built_kernel(cache, machine):
    """The ARM box's kernel, device tree and busybox: from the kernel cache,
    or else built into it. cache (the x86 box's) is not used: the kernel
    cache lives outside the clone, where the Debian 13 root finds it too.
    CI starts the build early, beside other work: a second caller waits on
    the cache's lock for the first one's kernel instead of building another."""
    cache = kernel_cache()
    try:
        os.makedirs(cache, exist_ok=True)
        lock = open(os.path.join(cache, ".lock"), "w")
    except OSError as error:
        raise StepFailed("keeping the ARM box's kernel in %s: %s (run as root, or name another folder in "
                         "LIFE_BOX_KERNEL_CACHE)" % (cache, error)) from None
    with lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return kernel_in_cache(cache, machine)


def kernel_in_cache(cache, machine):
    apt = pinned_apt(cache)
    version = re.search(r"^Version: (\S+)", run(["apt-cache"] + apt + ["show", KERNEL_SOURCE],
                                                 "looking up %s" % KERNEL_SOURCE).stdout, re.M)
    if not version:
        raise StepFailed("looking up the kernel: Debian's %s has no %s" % (PINNED_SUITE, KERNEL_SOURCE))
    tools = run([os.path.join(ROOT, "scripts", "arm-toolchain")], "finding the ARM cross compiler").stdout.strip()
    cross = os.path.join(tools, "arm-linux-gnueabi-")
    compiler = run([cross + "gcc", "--version"], "asking the cross compiler its version").stdout.splitlines()[0]
    recipe = kernel_recipe(machine)
    (config_path, options), patches = recipe[0], recipe[1:]
    key = hashlib.sha256(b"\n".join([version.group(1).encode(), compiler.encode(), machine.kernel_target.encode(),
                                      machine.device_tree.encode()]
                                     + [os.path.basename(path).encode() + b"\n" + content for path, content in recipe]
                                     )).hexdigest()[:16]
    folder = os.path.join(cache, "%s_%s-%s" % (KERNEL_SOURCE, version.group(1), key))
    kernel = Kernel(folder, machine, os.path.basename(machine.device_tree))
    if all(os.path.isfile(path) for path in kernel.files()):
        return kernel
    work = fresh_work_folder(cache)
    try:
        started = time.monotonic()
        debs = download(cache, ["%s=%s" % (KERNEL_SOURCE, version.group(1)), machine.busybox_package], work)
        staged = os.path.join(work, "kept")
        os.makedirs(staged)
        for deb in debs:
            if "/busybox" in deb:
                run(["sh", "-c", 'dpkg-deb --fsys-tarfile "$1" | tar -xO ./bin/busybox >"$2"', "-", deb,
                     os.path.join(staged, "busybox")], "unpacking busybox")
                os.chmod(os.path.join(staged, "busybox"), 0o755)
            else:
                log("box-test: unpacking %s's source" % KERNEL_SOURCE)
                run(["sh", "-c", 'dpkg-deb --fsys-tarfile "$1" | tar -xO ./usr/src/%s.tar.xz | tar -xJ '
                     '--wildcards %s' % (KERNEL_SOURCE, " ".join("--exclude='%s'" % pattern
                                                                 for pattern in KERNEL_SOURCE_LEFT_OUT)),
                     "-", deb], "unpacking %s" % os.path.basename(deb), cwd=work)
        source = os.path.join(work, KERNEL_SOURCE)
        for path, _ in patches:
            run(["patch", "-s", "-p1", "-d", source, "-i", path], "applying %s" % os.path.basename(path))
        make = ["make", "-C", source, "O=" + os.path.join(work, "out"), "ARCH=arm", "CROSS_COMPILE=" + cross,
                "KBUILD_BUILD_TIMESTAMP=" + version.group(1), "KBUILD_BUILD_USER=life", "KBUILD_BUILD_HOST=box"]
        run(make + ["KCONFIG_ALLCONFIG=" + config_path, "allnoconfig"], "configuring the ARM box's kernel")
        config = os.path.join(work, "out", ".config")
        with open(config) as file:
            made = set(file.read().splitlines())
        dropped = [line for line in options.decode().splitlines()
                   if line.startswith("CONFIG_") and not line.endswith("=n") and line not in made]
        if dropped:
            raise StepFailed("configuring the ARM box's kernel: Kconfig left out %s (read %s for why)"
                             % (", ".join(dropped), config))
        log("box-test: building the ARM box's kernel from %s %s (once; kept in %s)"
            % (KERNEL_SOURCE, version.group(1), cache))
        building = subprocess.run(make + ["-j%d" % os.cpu_count(), machine.kernel_target,
                                          os.path.basename(machine.device_tree)]
                                  + (["modules"] if machine.modules else []),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if building.returncode != 0:
            raise StepFailed("building the ARM box's kernel: make ended with status %d; it said:\n%s"
                             % (building.returncode, "\n".join(building.stderr.splitlines()[-30:])))
        boot = os.path.join(work, "out", "arch", "arm", "boot")
        shutil.copy(os.path.join(boot, machine.kernel_target), os.path.join(staged, "vmlinuz"))
        shutil.copy(os.path.join(boot, "dts", os.path.basename(machine.device_tree)), staged)
        copy_modules(os.path.join(work, "out"), machine, staged, "building the ARM box's kernel")
        shutil.copy(config, os.path.join(staged, "config"))
        shutil.rmtree(folder, ignore_errors=True)
        os.rename(staged, folder)
        log("box-test: the ARM box's kernel took %.0f s to fetch and build; %s is %d bytes"
            % (time.monotonic() - started, machine.kernel_target, os.path.getsize(kernel.vmlinuz)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return kernel


# ---------------------------------------------------------------------------
# The game's libraries, as (path in the box, file here)

def host_libraries(exe):
    """Every library an x86 game loads, with the loader, where ldd finds them."""
    listed = run(["ldd", exe], "listing the libraries of %s" % exe).stdout
    paths = re.findall(r"(?:=>\s*)?(/\S+)\s+\(0x", listed)
    if not paths:
        raise StepFailed("listing the libraries of %s: ldd lists none; is it a dynamic x86 executable?" % exe)
    return [(path, os.path.realpath(path)) for path in paths]


def with_libgcc_s(libraries):
    """libgcc_s is not always in the lists, but glibc loads it when SDL_Quit
    ends SDL's threads; without it the game dies before the hand-over."""
    libc = next((pair for pair in libraries if os.path.basename(pair[0]).startswith("libc.so")), libraries[0])
    name = "libgcc_s.so.1"
    source = os.path.join(os.path.dirname(libc[1]), name)
    if os.path.isfile(source) and all(os.path.basename(path) != name for path, _ in libraries):
        libraries = libraries + [(os.path.join(os.path.dirname(libc[0]), name), source)]
    return libraries
