#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""bench/a11y-listener.py: an accessibility client at rest, as a screen reader is: it listens to
every event of the accessibility bus (window, focus, object) and says how many came, by type, when
SIGTERM ends it. bench/idle.sh --client runs it while it measures the program."""
import collections
import signal
import sys

import pyatspi
from gi.repository import GLib

counts = collections.Counter()


def on_event(event):
    counts[event.type] += 1


pyatspi.Registry.registerEventListener(on_event, "window:", "focus:", "object:")
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: pyatspi.Registry.stop() or False)
print("listening", flush=True)
pyatspi.Registry.start()
for kind, count in sorted(counts.items()):
    print(f"{kind} {count}")
print(f"events {sum(counts.values())}")
sys.exit(0)
