"""A browser's processes: found on PATH, started in a process group of
their own that goes when the test's process does (however that ends), and
ended as a group, so that no content process, driver or browser window
outlives a test."""

import ctypes
import os
import shutil
import signal
import subprocess

_PR_SET_PDEATHSIG = 1
_prctl = ctypes.CDLL(None, use_errno=True).prctl  # looked up before any fork: the child only calls it


def find(variable, *names):
    """The program $variable names, when set (None if it names nothing runnable); else the first of names
    on PATH; else None."""
    configured = os.environ.get(variable)
    if configured:
        return shutil.which(configured)
    return next(filter(None, map(shutil.which, names)), None)


def die_with_parent():
    """For a child, between fork and exec (Popen's preexec_fn): it is killed when this process ends."""
    _prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def start(args, **popen_args):
    """Popen(args) in a new session (its own process group), killed when this process ends."""
    return subprocess.Popen(args, start_new_session=True, preexec_fn=die_with_parent, **popen_args)


def end(process, timeout):
    """Gives the process up to timeout seconds to end by itself, then kills its whole group."""
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
