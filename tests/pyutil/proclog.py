"""A program's standard output and error, kept in temporary files while it
runs (a pipe nobody reads could fill and stall it) and read back whenever a
test wants to show or check them."""


def texts(*logs):
    """What each log file holds so far, decoded, as a tuple in that order."""
    out = []
    for log in logs:
        log.seek(0)
        out.append(log.read().decode(errors="replace"))
    return tuple(out)


def kill(proc, timeout, *logs):
    """Ends proc if it still runs, waits for it, and closes its logs."""
    if proc.poll() is None:
        proc.kill()
    try:
        proc.wait(timeout=timeout)
    finally:
        for log in logs:
            log.close()
