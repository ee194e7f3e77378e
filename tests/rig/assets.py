"""What a box is made of besides the game: Debian's own kernel, the modules
the box loads and a busybox, fetched once into a cache; and the libraries the
game loads, found on this machine or in the armel sysroot."""

import collections
import os
import re
import shutil
import subprocess
import tempfile

from rig.steps import StepFailed, log, run


def kernel_package(machine):
    """The kernel package Debian's kernel meta package names, asking apt to
    refresh its lists once when they do not know it. A kernel for another
    architecture needs that architecture in dpkg's list first."""
    architecture = machine.kernel_package.partition(":")[2]
    foreign = run(["dpkg", "--print-foreign-architectures"], "listing dpkg's architectures").stdout.split()
    if architecture and architecture not in foreign:
        log("box-test: adding the %s architecture to apt, for its kernel" % architecture)
        run(["dpkg", "--add-architecture", architecture], "adding the %s architecture" % architecture)
        run(["apt-get", "update", "-qq"], "refreshing apt's lists")
    for refreshed in (False, True):
        if refreshed:
            run(["apt-get", "update", "-qq"], "refreshing apt's lists")
        depends = subprocess.run(["apt-cache", "depends", machine.kernel_package], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True).stdout
        found = re.search(r"Depends: (linux-image-\S+)", depends)
        if found:
            return found.group(1)
    raise StepFailed("looking up the kernel: apt knows no kernel for %s" % machine.kernel_package)


class Kernel:
    """A box's kernel, its modules in loading order, and its busybox."""

    def __init__(self, folder, machine):
        self.vmlinuz = os.path.join(folder, "vmlinuz")
        self.modules = [os.path.join(folder, name + ".ko") for name in machine.modules]
        self.busybox = os.path.join(folder, "busybox") if machine.busybox_package else shutil.which("busybox")

    def files(self):
        return [self.vmlinuz, self.busybox] + self.modules


def fetch_kernel(cache, machine):
    """The kernel and the modules the box loads, from the cache, or else from
    Debian's package unpacked into it (only what the box needs is kept), with
    the box's own busybox when the host's cannot run there."""
    package = kernel_package(machine)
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
        packages = [package] + ([machine.busybox_package] if machine.busybox_package else [])
        log("box-test: fetching %s (once; kept in %s)" % (" ".join(packages), cache))
        os.chmod(work, 0o755)  # apt's download user can then write there
        run(["apt-get", "download"] + packages, "fetching %s" % " ".join(packages), cwd=work)
        unpacked = os.path.join(work, "unpacked")
        for deb in sorted(name for name in os.listdir(work) if name.endswith(".deb")):
            run(["dpkg-deb", "-x", os.path.join(work, deb), unpacked], "unpacking %s" % deb)
        staged = os.path.join(work, "kept")
        os.makedirs(staged)
        boot = os.path.join(unpacked, "boot")
        shutil.copy(os.path.join(boot, next(n for n in os.listdir(boot) if n.startswith("vmlinuz"))),
                    os.path.join(staged, "vmlinuz"))
        if machine.busybox_package:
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
