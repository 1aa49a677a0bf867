#!/usr/bin/python3
# Listens on the accessibility bus for the text-changed events that a screen reader listens
# for, and prints one line per event: its type, position, length and the length of the text it
# carries. Prints "listening" first, once the listener is registered. Runs until it is killed.
import sys

import pyatspi


def changed(event):
    text = event.any_data if isinstance(event.any_data, str) else ""
    print(event.type, event.detail1, event.detail2, len(text), flush=True)


pyatspi.Registry.registerEventListener(changed, "object:text-changed")
print("listening", flush=True)
pyatspi.Registry.start()
