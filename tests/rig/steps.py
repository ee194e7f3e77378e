"""The programs the rig starts as steps of its own work (package, build,
fetch, mkfs, QEMU), the folders and processes it leaves nothing of, and the
rig's own failures: a step that fails ends the run with what the rig was doing
and the step's own message, never a traceback."""

import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile


class StepFailed(Exception):
    """One of the rig's own steps failed; the message says which and why. The
    run ends there with status 1: without the step nothing can be judged."""


def log(text):
    print(text, flush=True)


def run(command, doing, **options):
    """Runs one step to its end; its output, or StepFailed with what the rig
    was doing and what the step said on its standard error."""
    try:
        return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              **options)
    except FileNotFoundError:
        raise StepFailed("%s: %s is not installed (scripts/setup installs what the rig needs)"
                         % (doing, command[0])) from None
    except subprocess.CalledProcessError as failed:
        raise StepFailed(failure_text(doing, command, failed.returncode, failed.stderr or failed.stdout)) from None


def failure_text(doing, command, status, said):
    said = (said or "").strip()
    return "%s: %s ended with status %s%s" % (
        doing, os.path.basename(command[0]), status,
        "; it said:\n" + "\n".join("  | " + line for line in said.splitlines()) if said else ", saying nothing")


def executable_named(variable, runner):
    """The executable file that an environment variable names, or None when it
    is unset. A folder or a missing path ends the run at once, before anything
    is built or booted, with one line that says so."""
    path = os.environ.get(variable)
    if not path:
        return None
    if os.path.isdir(path):
        why = "is a folder"
    elif not os.path.exists(path):
        why = "does not exist"
    elif not os.stat(path).st_mode & 0o111 or not os.access(path, os.X_OK):
        why = "is not executable"
    else:
        return os.path.abspath(path)
    raise SystemExit("%s: %s=%s names no executable file: it %s" % (runner, variable, path, why))


def finish(main, runner, arguments):
    """Runs main and turns a failed step into its message and status 1. A stop
    request still runs every clean-up on the way out."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        return main(arguments)
    except StepFailed as failure:
        print("%s: %s" % (runner, failure), file=sys.stderr, flush=True)
        return 1


# ---------------------------------------------------------------------------
# Leaving nothing behind

def stop(process, first_signal=signal.SIGKILL):
    """Ends a process group that this runner started, by its own id."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, first_signal)
            process.wait(timeout=3)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)  # whatever the group still holds
    except ProcessLookupError:
        pass
    process.wait()


def remove_folder(folder):
    # The window's overlay leaves a folder without permissions behind; root
    # removes it anyway, anyone else has to open it up first.
    def open_up_and_retry(function, path, _):
        os.chmod(path, stat.S_IRWXU)
        function(path)
    if folder and os.path.isdir(folder):
        shutil.rmtree(folder, onerror=open_up_and_retry)


def guarded_folder(prefix):
    """A temporary folder, and a process that removes it when this runner ends,
    even when it is killed outright: it waits for the runner's end of a pipe
    to close, whichever way that happens."""
    folder = tempfile.mkdtemp(prefix=prefix)
    guard = subprocess.Popen(["sh", "-c", 'trap "" INT TERM HUP; cat >/dev/null; rm -rf "$0"', folder],
                             stdin=subprocess.PIPE, start_new_session=True)
    return folder, guard


def remove_guarded(folder, guard):
    remove_folder(folder)
    guard.stdin.close()
    guard.wait()


def set_parent_death_signal():
    """A child that dies with the runner, even when the runner is killed outright."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
