#!/usr/bin/python3
# Prints, as UTF-8, the text of the first editable text box that the program named in the first
# argument shows on the accessibility bus, read the way a screen reader reads it: through the
# box's text interface. Fails when no such program or box is on the bus, or the box has no name.
import sys

import pyatspi


def text_box(accessible):
    # Walks the tree with a list of its own, so that a deep tree costs no recursion.
    pending = [accessible]
    while pending:
        node = pending.pop()
        if node is None:
            continue
        if node.getRole() == pyatspi.ROLE_TEXT and node.getState().contains(pyatspi.STATE_EDITABLE):
            return node
        pending.extend(node.getChildAtIndex(i) for i in reversed(range(node.childCount)))
    return None


def main():
    name = sys.argv[1]
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    app = next((a for a in apps if a is not None and a.name == name), None)
    if app is None:
        sys.exit(f"no program named {name} on the accessibility bus")
    box = text_box(app)
    if box is None:
        sys.exit(f"{name} shows no editable text box on the accessibility bus")
    if not box.name:
        sys.exit(f"{name}'s text box has no name for a screen reader to say")
    text = box.queryText()
    sys.stdout.buffer.write(text.getText(0, text.characterCount).encode("utf-8"))


main()
