"""Texts with a NUL through the whole road: the selection reaches the
provider whole, and the answer is served on the clipboard and pasted whole."""
import json
import os
import subprocess
import threading
import unittest

import ravelo_e2e as e2e
from fake_provider import openai_answer

OPENAI_KEY = "sk-e2e-CLIP-2c6e1a9f4b"


def clipboard_bytes(target):
    return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target],
                          capture_output=True, timeout=e2e.WAIT).stdout


class ByteFront:
    """byte_front.py: owns the clipboard with the given bytes on Ctrl+C and
    records what Ctrl+V read."""

    def __init__(self, workdir, text, title):
        path = os.path.join(workdir, "selection.bin")
        with open(path, "wb") as f:
            f.write(text)
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(e2e.HERE, "byte_front.py"), path, title],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.pasted = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.window = e2e.xdotool("search", "--sync", "--onlyvisible", "--name", f"^{title}$").split()[0]

    def _read(self):
        for line in self.proc.stdout:
            got = json.loads(line)["pasted"]
            self.pasted.append(bytes.fromhex(got) if got is not None else None)

    def focus(self):
        e2e.xdotool("windowfocus", "--sync", self.window)

    def wait_for_pastes(self, count, timeout=e2e.WAIT):
        e2e.wait_until(lambda: len(self.pasted) >= count, timeout, what=f"paste number {count}")
        return self.pasted[count - 1]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)
        self._reader.join(timeout=2)
        self.proc.stdout.close()


class Clipboard(e2e.Scenario):
    def test_texts_with_a_nul_go_whole_to_the_provider_and_back(self):
        e2e.Keyring.store("openai_api_key", OPENAI_KEY)
        self.start_ravelo()
        cases = [("some selected text", "line one\u0000line two"),
                 ("before\u0000after", "before\u0000after")]
        for n, (selection, answer) in enumerate(cases, 1):
            with self.subTest(selection=selection):
                front = ByteFront(self.dir, selection.encode(), title=f"Ravelo e2e bytes {n}")
                self.addCleanup(front.stop)
                try:
                    self.provider.queue(openai_answer(answer))
                    front.focus()
                    e2e.key("ctrl+alt+p")
                    req = self.provider.wait_for_requests(n, timeout=e2e.WAIT)[n - 1]
                    self.assertEqual(req.json()["messages"][1]["content"], selection)
                    self.assertEqual(front.wait_for_pastes(1), answer.encode())
                    for target in ("UTF8_STRING", "text/plain;charset=utf-8"):
                        self.assertEqual(clipboard_bytes(target), answer.encode(), target)
                finally:
                    front.stop()
        self.assert_secret_kept(OPENAI_KEY)


if __name__ == "__main__":
    unittest.main(verbosity=2)
