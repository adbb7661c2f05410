#!/usr/bin/env python3
# Prints one application's accessible tree as AT-SPI gives it to a screen reader, as JSON.
"""Usage: atspi_tree.py PID SECONDS

Finds the application of process PID among the desktop's applications (waiting up to SECONDS for it
to register) and prints its tree: role, name, description, states, actions, text (of objects with
the text interface) and children for every object. Exits 1 when the application never appears."""
import json
import sys
import time

import pyatspi


def find_application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue  # an application gone meanwhile
    return None


def describe(acc, depth):
    node = {
        "role": acc.getRoleName(),
        "name": acc.name or "",
        "description": acc.description or "",
        "states": sorted(pyatspi.stateToString(s) for s in acc.getState().getStates()),
        "actions": [],
        "children": [],
    }
    try:
        action = acc.queryAction()
        node["actions"] = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        pass
    try:
        text = acc.queryText()
        node["text"] = text.getText(0, -1)
    except NotImplementedError:
        pass
    if depth < 60:
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is not None:
                node["children"].append(describe(child, depth + 1))
    return node


def main():
    pid, seconds = int(sys.argv[1]), float(sys.argv[2])
    deadline = time.monotonic() + seconds
    app = find_application(pid)
    while app is None:
        if time.monotonic() > deadline:
            sys.exit(f"atspi_tree.py: no application of process {pid} on the accessibility bus")
        time.sleep(0.05)  # registering is a step of the application's own start; it comes once
        app = find_application(pid)
    json.dump(describe(app, 0), sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
