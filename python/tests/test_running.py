"""A run releases the GIL, reports progress, and stops on KeyboardInterrupt."""

import _thread
import threading
import time

import pytest

import netsize

LONG_RUN = dict(candidates=200000, surveys=100000, threads=2, summary=False)


def test_keyboard_interrupt_stops_a_run_within_a_second():
    timer = threading.Timer(1.0, _thread.interrupt_main)
    timer.start()
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        netsize.estimate(**LONG_RUN)
    assert time.monotonic() - start < 2.5
    # The module is usable again.
    assert netsize.estimate(candidates=32, surveys=10, weights="exact", summary=False).shares.size == 8


def test_other_python_threads_run_while_netsize_works():
    # The main thread notes the time, over and over, while another thread
    # runs netsize (without a progress function, whose Python code would
    # hand the GIL over anyway): had the run kept the GIL, no note would
    # fall in the middle of the run.
    run = {}

    def work():
        run["start"] = time.monotonic()
        netsize.estimate(candidates=6400, surveys=5000, threads=2, summary=False)
        run["end"] = time.monotonic()

    notes = []
    worker = threading.Thread(target=work)
    worker.start()
    while worker.is_alive():
        notes.append(time.monotonic())
    worker.join()
    quarter = (run["end"] - run["start"]) / 4
    assert quarter > 0.02
    assert sum(run["start"] + quarter < t < run["end"] - quarter for t in notes) > 1000


def test_progress_reports_the_work_done_up_to_the_whole():
    seen = []
    netsize.estimate(candidates=3200, surveys=2000, summary=False, progress=lambda done, total: seen.append((done, total)))
    assert seen[-1] == (3200, 3200)
    assert all(a[0] <= b[0] for a, b in zip(seen, seen[1:]))


def test_an_exception_in_the_progress_function_stops_the_run():
    def fail(done, total):
        raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        netsize.estimate(**LONG_RUN, progress=fail)
