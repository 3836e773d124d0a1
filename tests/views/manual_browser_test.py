#!/usr/bin/env python3
"""Opens the written manual in headless Chromium and checks the language logic.

Drives the browser over the DevTools protocol on a pipe (--remote-debugging-pipe),
so only the standard library is needed.
    manual_browser_test.py --writer PATH/fennik_manual_writer --out DIR
Screenshots of two languages go to DIR for a person to look at.
"""
import argparse, base64, json, os, queue, shutil, subprocess, sys, tempfile, threading, time, urllib.parse

CODES = ["nl", "en", "de", "fr", "it", "es"]
EN_CHAPTERS = ["1. What is FennikCLIPPER?", "2. Installing", "3. The screen", "4. Using the clipper",
               "5. 3D SPECTRUM", "6. LUFS and platforms", "7. AUTO MASTER", "8. EQ",
               "9. Presets and styles", "10. Tips and troubleshooting", "11. Follow Fennik"]
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


class Browser:
    def __init__(self, profile):
        exe = shutil.which("chromium") or shutil.which("chromium-browser")
        if exe is None:
            sys.exit("chromium not found (scripts/install-deps.sh installs it)")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        args = [exe, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-extensions",
                "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        # The protocol pipe is the browser's fd 3 (commands in) and fd 4 (replies out).
        def fds():
            r, w = os.dup(to_browser_r), os.dup(from_browser_w)  # out of the way of 3 and 4 first
            os.dup2(r, 3)
            os.dup2(w, 4)
        self.proc = subprocess.Popen(args, preexec_fn=fds, close_fds=False,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.replies = {}
        self.events = queue.Queue()
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]

    def _read(self):
        buf = b""
        while True:
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                return
            buf += chunk
            while b"\0" in buf:
                raw, buf = buf.split(b"\0", 1)
                msg = json.loads(raw)
                if "id" in msg:
                    with self.cond:
                        self.replies[msg["id"]] = msg
                        self.cond.notify_all()
                else:
                    self.events.put(msg)

    def call(self, method, params=None, session=None, timeout=20):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self.to_browser, json.dumps(msg).encode() + b"\0")
        deadline = time.time() + timeout
        with self.cond:
            while self.next_id not in self.replies:
                if not self.cond.wait(max(0.0, deadline - time.time())):
                    raise RuntimeError("no reply to " + method)
            reply = self.replies.pop(self.next_id)
        if "error" in reply:
            raise RuntimeError(method + ": " + json.dumps(reply["error"]))
        return reply.get("result", {})

    def page(self, method, params=None):
        return self.call(method, params, self.session)

    def wait_event(self, name, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                ev = self.events.get(timeout=max(0.05, deadline - time.time()))
            except queue.Empty:
                break
            self.seen.append(ev)
            if ev.get("method") == name:
                return ev
        raise RuntimeError("timed out waiting for " + name)

    def open(self, url):
        for u in ("about:blank", url):
            self.page("Page.navigate", {"url": u})
            self.wait_event("Page.loadEventFired")

    def js(self, expression):
        r = self.page("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        return r["result"].get("value")

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


STATE = """JSON.stringify({
  shown: Array.from(document.querySelectorAll('section.lang')).filter(s => getComputedStyle(s).display !== 'none').map(s => s.dataset.lang),
  on: Array.from(document.querySelectorAll('section.lang.on')).map(s => s.dataset.lang),
  lit: Array.from(document.querySelectorAll('nav button.on')).map(b => b.dataset.l),
  lang: document.documentElement.lang })"""


def state(b):
    return json.loads(b.js(STATE))


def shows(b, code, what):
    s = state(b)
    check(s["shown"] == [code] and s["on"] == [code] and s["lit"] == [code] and s["lang"] == code,
          "%s: shows %s (got %s)" % (what, code, s))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--writer", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)

    work = tempfile.mkdtemp(prefix="fennik-manual-browser-")
    try:
        tmp = os.path.join(work, "tmp")
        os.mkdir(tmp)

        def written(lang_index):
            out = subprocess.run([a.writer, tmp, str(lang_index)], capture_output=True, text=True, check=True)
            path = out.stdout.strip()
            # A copy per case, since the next write replaces the file.
            copy = os.path.join(work, "page-%d.html" % lang_index)
            shutil.copyfile(path, copy)
            return "file://" + urllib.parse.quote(copy)

        unfilled = os.path.join(work, "unfilled.html")
        subprocess.run([a.writer, "--unfilled", unfilled], check=True, capture_output=True)
        unfilled_url = "file://" + urllib.parse.quote(unfilled)

        b = Browser(os.path.join(work, "profile"))
        b.seen = []
        b.page("Page.enable")
        b.page("Network.enable")
        b.page("Emulation.setDeviceMetricsOverride", {"width": 1100, "height": 900, "deviceScaleFactor": 1, "mobile": False})
        try:
            de, es, fr = written(2), written(5), written(3)
            b.open(de)
            shows(b, "de", "page written for German")
            b.open(de + "#it")
            shows(b, "it", "German page opened with #it")
            b.open(es + "#it")
            shows(b, "it", "Spanish page opened with #it")
            b.open(fr + "#xx")
            shows(b, "fr", "French page opened with #xx")
            b.open(unfilled_url)
            shows(b, "nl", "page whose placeholder was never filled in")
            b.open(unfilled_url + "#en")
            shows(b, "en", "unfilled page opened with #en")

            # Real mouse clicks on every language button, each showing its section.
            b.open(de)
            for code in CODES:
                r = b.js("JSON.stringify(document.querySelector('nav button[data-l=%s]').getBoundingClientRect())" % code)
                r = json.loads(r)
                x, y = r["x"] + r["width"] / 2, r["y"] + r["height"] / 2
                for kind in ("mousePressed", "mouseReleased"):
                    b.page("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})
                shows(b, code, "after clicking " + code.upper())
                if code in ("nl", "en"):
                    shot = b.page("Page.captureScreenshot", {"format": "png"})
                    with open(os.path.join(a.out, "manual-%s.png" % code), "wb") as f:
                        f.write(base64.b64decode(shot["data"]))
                    # And the tables of chapter 4, further down.
                    b.js("document.querySelector('section.lang.on tr[data-grade]').scrollIntoView()")
                    shot = b.page("Page.captureScreenshot", {"format": "png"})
                    with open(os.path.join(a.out, "manual-%s-tables.png" % code), "wb") as f:
                        f.write(base64.b64decode(shot["data"]))
                    b.js("window.scrollTo(0, 0)")
            check(b.js("location.hash") == "", "clicking a language leaves the address alone")

            chapters = json.loads(b.js("""JSON.stringify(Object.fromEntries(Array.from(document.querySelectorAll('section.lang'))
                .map(s => [s.dataset.lang, Array.from(s.querySelectorAll('h2')).map(h => h.textContent.trim())])))"""))
            check(list(chapters.keys()) == CODES, "six sections in the order nl, en, de, fr, it, es (got %s)" % list(chapters.keys()))
            for code, heads in chapters.items():
                numbered = [h.split(".")[0] for h in heads]
                check(numbered == [str(i) for i in range(1, 12)], "%s has chapters 1 to 11 (got %s)" % (code, heads))
            check(chapters.get("en") == EN_CHAPTERS, "English chapter headings")
            titles = json.loads(b.js("JSON.stringify(Array.from(document.querySelectorAll('section.lang h1')).map(h => h.textContent))"))
            check(titles == ["Handleiding", "Manual", "Anleitung", "Manuel", "Manuale", "Manual"], "section titles (got %s)" % titles)

            # Drain what is left and look at every request the page made.
            time.sleep(0.3)
            while not b.events.empty():
                b.seen.append(b.events.get())
            urls = [e["params"]["request"]["url"] for e in b.seen if e.get("method") == "Network.requestWillBeSent"]
            foreign = [u for u in urls if not u.startswith("file://" + urllib.parse.quote(work)) and u != "about:blank"]
            check(len(urls) > 0, "network events were recorded (%d requests)" % len(urls))
            check(foreign == [], "no request leaves the page's own file (got %s)" % foreign)
        finally:
            b.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
