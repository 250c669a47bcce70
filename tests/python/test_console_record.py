"""The console record: what other threads write to standard output while a test reads it again and again
is all there, in order (pytest's capfd, read the same way, loses the lines written between its read and
its truncation)."""

from __future__ import annotations

import os
import threading


def test_lines_written_by_another_thread_while_the_record_is_read_are_all_kept(console):
    n = 20000
    since = console.mark()

    def write():
        for i in range(n):
            os.write(1, f"line {i}\n".encode())

    writer = threading.Thread(target=write)
    writer.start()
    reads = 0
    while writer.is_alive():
        console.text(since)
        reads += 1
    writer.join()
    assert reads > 1   # read while the lines were being written
    assert console.text(since).splitlines() == [f"line {i}" for i in range(n)]
