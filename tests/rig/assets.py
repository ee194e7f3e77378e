"""What a box is made of besides the game: Debian 12's own kernel, the modules
the box loads and a busybox, fetched once into a cache; and the libraries the
game loads, found on this machine or in the armel sysroot."""

import collections
import os
import re
import shutil
import tempfile

from rig.screens import ROOT
from rig.steps import StepFailed, log, run


# The boxes stand for a fixed device, so their kernel and busybox are Debian
# 12's on a host of any release, like the handheld's SDL: a newer kernel names
# its modules otherwise, and the box would change with the host. They come from
# the archive of the machine's own apt set-up (scripts/sdl-source knows it),
# through a private apt folder, so the machine's own set-up stays as it is and
# needs no foreign architecture.
PINNED_SUITE = "bookworm"
PINNED_ARCHITECTURES = ["amd64", "armhf"]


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
    """A box's kernel, its modules in loading order, and its busybox."""

    def __init__(self, folder, machine):
        self.vmlinuz = os.path.join(folder, "vmlinuz")
        self.modules = [os.path.join(folder, name + ".ko") for name in machine.modules]
        self.busybox = os.path.join(folder, "busybox")

    def files(self):
        return [self.vmlinuz, self.busybox] + self.modules


def fetch_kernel(cache, machine):
    """The kernel and the modules the box loads, and its busybox, from the
    cache, or else from Debian's packages unpacked into it (only what the box
    needs is kept)."""
    package = kernel_package(cache, machine)
    folder = os.path.join(cache, package.replace(":", "_"))
    kernel = Kernel(folder, machine)
    if all(os.path.isfile(path) for path in kernel.files()):
        return kernel
    os.makedirs(cache, exist_ok=True)
    for name in os.listdir(cache):  # left by a run that was killed while it fetched
        if name.startswith("fetching-"):
            shutil.rmtree(os.path.join(cache, name), ignore_errors=True)
    work = tempfile.mkdtemp(prefix="fetching-", dir=cache)
    try:
        packages = [package, machine.busybox_package]
        log("box-test: fetching %s from Debian %s (once; kept in %s)" % (" ".join(packages), PINNED_SUITE, cache))
        os.chmod(work, 0o755)  # apt's download user can then write there
        run(["apt-get"] + pinned_apt(cache) + ["download"] + packages, "fetching %s" % " ".join(packages), cwd=work)
        unpacked = os.path.join(work, "unpacked")
        for deb in sorted(name for name in os.listdir(work) if name.endswith(".deb")):
            run(["dpkg-deb", "-x", os.path.join(work, deb), unpacked], "unpacking %s" % deb)
        staged = os.path.join(work, "kept")
        os.makedirs(staged)
        boot = os.path.join(unpacked, "boot")
        shutil.copy(os.path.join(boot, next(n for n in os.listdir(boot) if n.startswith("vmlinuz"))),
                    os.path.join(staged, "vmlinuz"))
        shutil.copy(os.path.join(unpacked, "bin", "busybox"), staged)
        wanted = {name + ".ko": name for name in machine.modules}
        for folder_path, _, names in os.walk(os.path.join(unpacked, "lib", "modules")):
            for name in names:
                if name in wanted:
                    shutil.copy(os.path.join(folder_path, name), staged)
        missing = [name for name in wanted if not os.path.isfile(os.path.join(staged, name))]
        if missing:
            raise StepFailed("unpacking the kernel: %s holds no %s" % (package, ", ".join(missing)))
        shutil.rmtree(folder, ignore_errors=True)
        os.rename(staged, folder)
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


# Where armel's loader looks for a library that no RUNPATH names.
ARMEL_LIBRARY_FOLDERS = ["/lib/arm-linux-gnueabi", "/usr/lib/arm-linux-gnueabi", "/lib", "/usr/lib"]


def sysroot_libraries(exe, origin, sysroot, card):
    """Every library an armel game loads, with its loader, found in the
    sysroot the way the loader finds them in the box, where the game lies in
    the folder origin: ldd cannot read an ARM program, so readelf gives each
    file's NEEDED names and RUNPATH. card is (folder in the box, folder here)
    of the game's folder on the card: a library found there (the package's
    SDL) is on the card already, so only what it needs is listed."""
    def dynamic(path, tag):
        listing = run(["readelf", "-dW", path], "reading the libraries %s needs" % path).stdout
        return re.findall(r"\((?:%s)\)[^[]*\[([^]]*)\]" % tag, listing)

    headers = run(["readelf", "-lW", exe], "reading the program headers of %s" % exe).stdout
    loader = re.search(r"program interpreter: (/\S+)\]", headers)
    if not loader:
        raise StepFailed("reading %s: it names no loader; is it a dynamic ARM executable?" % exe)
    found = collections.OrderedDict([(loader.group(1), None)])
    pending = [(exe, origin)]
    while pending:
        path, origin = pending.pop(0)
        runpath = [folder.replace("$ORIGIN", origin) for entry in dynamic(path, "RUNPATH|RPATH")
                   for folder in entry.split(":")]
        for name in dynamic(path, "NEEDED"):
            if any(os.path.basename(known) == name for known in found):
                continue
            def here(folder):
                return (card[1] if folder == card[0] else sysroot + folder) + "/" + name
            where = next((folder for folder in runpath + ARMEL_LIBRARY_FOLDERS if os.path.isfile(here(folder))), None)
            if where is None:
                raise StepFailed("finding the ARM game's libraries: %s needs %s, which neither %s nor the card holds"
                                 % (path, name, sysroot))
            found[where + "/" + name] = None
            pending.append((os.path.realpath(here(where)), where))
    return [(path, os.path.realpath(sysroot + path)) for path in found
            if os.path.dirname(path) != card[0]]


def with_libgcc_s(libraries):
    """libgcc_s is not always in the lists, but glibc loads it when SDL_Quit
    ends SDL's threads; without it the game dies before the hand-over."""
    libc = next((pair for pair in libraries if os.path.basename(pair[0]).startswith("libc.so")), libraries[0])
    name = "libgcc_s.so.1"
    source = os.path.join(os.path.dirname(libc[1]), name)
    if os.path.isfile(source) and all(os.path.basename(path) != name for path, _ in libraries):
        libraries = libraries + [(os.path.join(os.path.dirname(libc[0]), name), source)]
    return libraries
