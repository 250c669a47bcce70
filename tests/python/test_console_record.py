"""The console record: what other threads write to standard output while a test reads it again and again
is all there, in order (pytest's capfd, read the same way, loses the lines written between its read and
its truncation)."""

from __future__ import annotations

import os
import threading


def test_lines_written_by_another_thread_while_the_record_is_read_are_all_kept(console):
    n = 20000
    since = console.mark()
    halfway, read_halfway = threading.Event(), threading.Event()

    def write():
        for i in range(n):
            if i == n // 2:   # the rest only once the record was read with half of them in
                halfway.set()
                read_halfway.wait(60.0)
            os.write(1, f"line {i}\n".encode())

    writer = threading.Thread(target=write)
    writer.start()
    while writer.is_alive():
        seen_half = halfway.is_set()
        console.text(since)
        if seen_half:
            read_halfway.set()
    writer.join()
    assert read_halfway.is_set()
    assert console.text(since).splitlines() == [f"line {i}" for i in range(n)]
