#!/usr/bin/env python3
"""Where an element of the program's page is, as the page itself reports it
through the accessibility tree (AT-SPI), so a window test clicks what the page
shows instead of fixed coordinates.

    page_element.py PID ROLE NAME

PID is the program; ROLE an AT-SPI role name ("push button", "dialog", ...);
NAME the element's accessible name (its text), matched whole after trimming;
"A|B" takes either (the page's two languages). ROLE "*" takes any role.
Prints "x y width height" on the screen of the first such element that is
showing and exits 0; exits 1 when there is none, 2 when the program has no
accessibility tree (yet).

    page_element.py PID --dump

prints the tree (role, name, showing), for a failing test's log.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_NODES = 20000


def applications(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                yield app
        except gi.repository.GLib.Error:
            continue


def showing(node):
    states = node.get_state_set()
    return states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE)


def find(root, role, names):
    # Breadth first, bounded: the page's tree is small, a runaway one is not searched for ever.
    queue, seen = [root], 0
    while queue and seen < MAX_NODES:
        node = queue.pop(0)
        seen += 1
        try:
            if (
                role in ("*", node.get_role_name())
                and (node.get_name() or "").strip() in names
                and showing(node)
            ):
                return node
            queue.extend(c for c in (node.get_child_at_index(i) for i in range(node.get_child_count())) if c)
        except gi.repository.GLib.Error:
            continue
    return None


def dump(node, depth=0):
    if depth > 40:
        return
    try:
        print("  " * depth + node.get_role_name(), repr((node.get_name() or "")[:60]), "showing" if showing(node) else "")
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                dump(child, depth + 1)
    except gi.repository.GLib.Error as e:
        print("  " * depth + "(unreadable: %s)" % e)


def main():
    if sys.argv[2:3] == ["--dump"]:
        apps = list(applications(int(sys.argv[1])))
        for app in apps:
            dump(app)
        if not apps:
            desktop = Atspi.get_desktop(0)
            print("no such program; on the bus:", desktop.get_child_count(), "applications")
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is not None:
                    print(" ", app.get_name(), app.get_process_id())
        return 0
    pid, role, names = int(sys.argv[1]), sys.argv[2], sys.argv[3].split("|")
    apps = list(applications(pid))
    if not apps:
        return 2
    for app in apps:
        node = find(app, role, names)
        if node is not None:
            box = node.get_extents(Atspi.CoordType.SCREEN)
            print(box.x, box.y, box.width, box.height)
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
