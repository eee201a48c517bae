"""A minimal XDND drag source, as a file manager is one: offers files as
text/uri-list to a window at a point, drops them if the window accepts, and
reports what the window said.

usage: /usr/bin/python3 xdnd_drag.py WINDOW X Y FILE...   (Debian's python3-xlib)
Prints "accepted" or "refused", then "finished" once a drop completes."""

import sys
import time
import urllib.parse

from Xlib import X, Xatom, display, protocol

XDND_VERSION = 3  # the newest JUCE takes


def main():
    target = int(sys.argv[1], 0)
    x, y = int(sys.argv[2]), int(sys.argv[3])
    files = sys.argv[4:]
    uri_list = "".join("file://" + urllib.parse.quote(f) + "\r\n" for f in files).encode()

    d = display.Display()
    atom = lambda name: d.intern_atom(name)
    root = d.screen().root
    source = root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent)
    selection, uri_type = atom("XdndSelection"), atom("text/uri-list")
    source.set_selection_owner(selection, X.CurrentTime)

    target_window = d.create_resource_object("window", target)

    def send(name, data):
        event = protocol.event.ClientMessage(window=target_window, client_type=atom(name), data=(32, data))
        target_window.send_event(event, event_mask=0)
        d.flush()

    def serve_until(predicate, timeout):
        """Answers the target's requests for the data until predicate(event) holds."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while d.pending_events():
                event = d.next_event()
                if event.type == X.SelectionRequest:
                    event.requestor.change_property(event.property, event.target if event.target != X.NONE else uri_type,
                                                    8, uri_list)
                    reply = protocol.event.SelectionNotify(time=event.time, requestor=event.requestor,
                                                           selection=event.selection, target=event.target,
                                                           property=event.property)
                    event.requestor.send_event(reply, event_mask=0)
                    d.flush()
                elif predicate(event):
                    return event
            time.sleep(0.01)
        return None

    is_message = lambda name: lambda e: e.type == X.ClientMessage and e.client_type == atom(name)

    send("XdndEnter", [source.id, XDND_VERSION << 24, uri_type, 0, 0])

    def position(px, py):
        at = root.translate_coords(target_window, px, py)
        send("XdndPosition", [source.id, 0, (at.x << 16) | at.y, X.CurrentTime, atom("XdndActionCopy")])

    # In from the window's left edge to the point, as a hand moves: a moment at the
    # edge while the target reads the offered files, then across to the point.
    for i in range(6):
        position(2 + i % 2, y)
        serve_until(lambda e: False, 0.05)
    steps = 10
    for i in range(1, steps):
        position(2 + (x - 2) * i // steps, y)
        serve_until(lambda e: False, 0.05)

    status = None
    for _ in range(20):  # the target may answer only once it has read the offered files
        position(x, y)
        status = serve_until(is_message("XdndStatus"), 0.5)
        if status is not None and status.data[1][1] & 1:
            break

    accepted = status is not None and bool(status.data[1][1] & 1)
    print("accepted" if accepted else "refused", flush=True)
    if not accepted:
        send("XdndLeave", [source.id, 0, 0, 0, 0])
        return 0

    send("XdndDrop", [source.id, 0, X.CurrentTime, 0, 0])
    if serve_until(is_message("XdndFinished"), 10) is not None:
        print("finished", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
