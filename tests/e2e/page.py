"""Drives window `main`'s page as a user with assistive technology would:
over AT-SPI, finding elements by role and name, focusing fields and typing
into them with real key presses, pressing buttons."""
import pyatspi

import ravelo_e2e as e2e


class Node:
    def __init__(self, acc, depth):
        self.acc = acc
        self.depth = depth
        try:
            self.role = acc.getRoleName()
        except Exception:
            self.role = ""
        try:
            self.name = acc.name or ""
        except Exception:
            self.name = ""

    def text(self):
        try:
            t = self.acc.queryText()
            return t.getText(0, t.characterCount)
        except Exception:
            return ""

    def showing(self):
        try:
            return self.acc.getState().contains(pyatspi.STATE_SHOWING)
        except Exception:
            return False

    def focused(self):
        try:
            return self.acc.getState().contains(pyatspi.STATE_FOCUSED)
        except Exception:
            return False

    def press(self):
        self.acc.queryAction().doAction(0)

    def focus(self):
        self.acc.queryComponent().grabFocus()

    def __repr__(self):
        return f"<{self.role} {self.name!r}>"


class Page:
    """The program's accessible tree. The page appears in it only while
    window `main` is shown."""

    def __init__(self, pid):
        self.pid = pid

    def _apps(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                app = desktop.getChildAtIndex(i)
                if app is not None and app.get_process_id() == self.pid:
                    yield app
            except Exception:
                continue

    def nodes(self, limit=5000):
        """Every accessible of the program, the page's included, in document
        order."""
        out = []
        for app in self._apps():
            stack = [(app, 0)]
            while stack and len(out) < limit:
                acc, depth = stack.pop()
                node = Node(acc, depth)
                out.append(node)
                try:
                    kids = [acc.getChildAtIndex(i) for i in range(acc.childCount)]
                except Exception:
                    kids = []
                for k in reversed(kids):
                    if k is not None:
                        stack.append((k, depth + 1))
        return out

    def texts(self):
        """All names and texts the page shows (password fields excluded:
        their text is what the user typed, hidden on screen)."""
        out = []
        for n in self.nodes():
            out.append(n.name)
            if n.role != "password text":
                out.append(n.text())
        return [t for t in out if t]

    def _wait(self, look, timeout, what):
        try:
            return e2e.wait_until(look, timeout, interval=0.2, what=what)
        except AssertionError as e:
            tree = "\n".join(f"{'  ' * n.depth}{n.role} {n.name!r} {n.text()[:60]!r}" for n in self.nodes())
            raise AssertionError(f"{e}; the program's accessible tree:\n{tree}") from None

    def find(self, role, name=None, timeout=e2e.WAIT, showing=True):
        def look():
            for n in self.nodes():
                if n.role == role and (name is None or n.name == name) and (not showing or n.showing()):
                    return n
            return None
        return self._wait(look, timeout, f"a {role} named {name!r} on the page")

    def find_text(self, text, timeout=e2e.WAIT):
        """The first element whose name or text is exactly this."""
        return self.find_any_text(text, timeout=timeout)

    def find_any_text(self, *texts, timeout=e2e.WAIT):
        """The first element whose name or text is exactly one of these."""
        def look():
            for n in self.nodes():
                if n.showing() and (n.name in texts or n.text() in texts):
                    return n
            return None
        what = " or ".join(repr(t) for t in texts)
        return self._wait(look, timeout, f"the text {what} on the page")

    def field(self, label, roles=("entry", "password text"), after=None, timeout=e2e.WAIT):
        """The input labelled so: by its accessible name, else the first input
        that follows the label's text in document order (optionally only
        inputs that follow the element `after`)."""
        def look():
            nodes = self.nodes()
            start = 0
            if after is not None:
                for i, n in enumerate(nodes):
                    if n.acc == after.acc:
                        start = i
                        break
            tail = nodes[start:]
            # Fields may lie scrolled out of view; focusing scrolls them in.
            # Captions drawn in capitals reach AT-SPI in capitals.
            want = label.casefold()
            for n in tail:
                if n.role in roles and n.name.casefold() == want:
                    return n
            for i, n in enumerate(tail):
                if n.role not in roles and want in (n.name.casefold(), n.text().casefold()):
                    for m in tail[i + 1:]:
                        if m.role in roles:
                            return m
            return None
        return self._wait(look, timeout, f"the field {label!r}")

    def type_into(self, node, text, window=None):
        """Focuses the field (clicking it, as far as the page can tell),
        replaces its text by typing."""
        if window is not None:
            e2e.xdotool("windowfocus", "--sync", str(window))
        node.focus()
        e2e.wait_until(node.focused, interval=0.1, what=f"{node} to take the focus")
        e2e.key("ctrl+a")
        e2e.key("BackSpace")
        e2e.xdotool("type", "--delay", "8", text)
        if node.role == "password text":
            # Its text is hidden from assistive technology too; count instead.
            e2e.wait_until(lambda: len(node.text()) == len(text), what="the typed key",
                           seen=lambda: f"{len(node.text())} of {len(text)} characters")
        else:
            e2e.wait_until(lambda: node.text() == text, what=f"the field to hold {text!r}", seen=node.text)

    def append_to(self, node, text, window=None):
        """Types at the end of the field's text, selecting nothing: a
        selection in the page would take X's PRIMARY selection, and GTK
        entries elsewhere drop their own selection when that happens."""
        if window is not None:
            e2e.xdotool("windowfocus", "--sync", str(window))
        node.focus()
        e2e.wait_until(node.focused, interval=0.1, what=f"{node} to take the focus")
        before = node.text()
        e2e.key("ctrl+End")
        e2e.xdotool("type", "--delay", "8", text)
        e2e.wait_until(lambda: node.text() == before + text, what=f"the field to end with {text!r}",
                       seen=node.text)

    def button(self, name, timeout=e2e.WAIT, showing=True):
        return self.find("push button", name, timeout, showing=showing)
