#!/usr/bin/python3
"""Drives headless Chromium over the DevTools protocol against a running
`vrctl view` whose service runs the e2e test sensor (tests/e2e/sensor,
steered through its control file). Checks what a person would see and do:
the yaw readout follows the sensor within a second, a helmet event reaches
the time line, Reset gyro reaches the sensor library, the health panel
counts the clients; the page fetches nothing from any other host and logs
no console error; requests without the token, with a foreign Host or a
foreign Origin are refused with 403; with --outage, a banner says so while
the service is stopped and the page recovers when it is back. Saves a
screenshot. Exit status 0 when
every check passed, 1 with the failures on standard error otherwise."""
import argparse
import base64
import http.client
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

import websocket  # Debian's python3-websocket

FAILURES = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        FAILURES.append(what)
    return condition


class DevTools:
    """One page's DevTools connection: calls, and every event kept."""

    def __init__(self, url):
        self.ws = websocket.create_connection(url, timeout=30, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        # Events keep coming while the answer does not: a deadline of its own.
        end = time.monotonic() + 30
        while True:
            if time.monotonic() > end:
                raise RuntimeError(f"{method}: no answer from the browser within 30 s")
            message = json.loads(self.ws.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        return result.get("result", {}).get("value")

    def wait_for(self, expression, seconds, interval=0.05):
        """The expression's value once truthy, or None after `seconds`."""
        end = time.monotonic() + seconds
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > end:
                return None
            time.sleep(interval)


def start_browser(profile):
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        sys.exit("no chromium on PATH (Debian's package chromium)")
    arguments = [
        chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--use-gl=swiftshader",
        f"--user-data-dir={profile}", "--remote-debugging-port=0", "--window-size=940,1000",
        "--no-first-run", "--no-default-browser-check", "--disable-extensions", "--disable-sync",
        "--disable-background-networking", "--disable-component-update", "--disable-domain-reliability",
        "--no-pings", "--metrics-recording-only", "--disable-features=Translate,MediaRouter,OptimizationHints",
        # Nothing leaves the machine, whatever the browser itself would
        # fetch: names resolve to nothing, and any other address goes to a
        # proxy that is not there.
        "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
        "--proxy-server=127.0.0.1:9", "--proxy-bypass-list=127.0.0.1",
        "about:blank",
    ]
    browser = subprocess.Popen(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port_file = os.path.join(profile, "DevToolsActivePort")
    end = time.monotonic() + 30
    while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
        if time.monotonic() > end or browser.poll() is not None:
            browser.kill()
            sys.exit("chromium did not open its DevTools port")
        time.sleep(0.05)
    with open(port_file) as f:
        port = int(f.readline())
    for _ in range(100):
        pages = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5))
        pages = [p for p in pages if p.get("type") == "page"]
        if pages:
            return browser, pages[0]["webSocketDebuggerUrl"]
        time.sleep(0.05)
    browser.kill()
    sys.exit("chromium shows no page")


def status_of(port, path, headers):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    connection.putrequest(headers.pop("method", "GET"), path, skip_host=True)
    for name, value in headers.items():
        connection.putheader(name, value)
    connection.endheaders()
    status = connection.getresponse().status
    connection.close()
    return status


def check_refusals(port, token):
    own = f"127.0.0.1:{port}"
    with_token = f"/?token={token}"
    cases = [
        ("the page with the token", with_token, {"Host": own}, 200),
        ("no token", "/", {"Host": own}, 403),
        ("a wrong token", "/?token=" + "0" * len(token), {"Host": own}, 403),
        ("the stream without the token", "/events", {"Host": own}, 403),
        ("a foreign Host (DNS rebinding)", with_token, {"Host": f"attacker.example:{port}"}, 403),
        ("localhost as Host", with_token, {"Host": f"localhost:{port}"}, 403),
        ("a foreign Origin", with_token, {"Host": own, "Origin": "http://attacker.example"}, 403),
        ("a POST from a foreign Origin", "/action/reset-gyro",
         {"Host": own, "Origin": "http://attacker.example", "X-View-Token": token, "Content-Length": "0",
          "method": "POST"}, 403),
        ("a POST with the token only in the query", f"/action/reset-gyro?token={token}",
         {"Host": own, "Origin": f"http://{own}", "Content-Length": "0", "method": "POST"}, 403),
        ("a POST without Origin", "/action/reset-gyro",
         {"Host": own, "X-View-Token": token, "Content-Length": "0", "method": "POST"}, 403),
    ]
    for what, path, headers, expected in cases:
        got = status_of(port, path, dict(headers))
        check(got == expected, f"{what}: {got} (expected {expected})")


def write_control(path, lines):
    temporary = path + ".new"
    with open(temporary, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(temporary, path)


def quaternion_for_yaw(degrees):
    half = math.radians(degrees) / 2
    return f"{math.cos(half):.6f} 0 {math.sin(half):.6f} 0"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--url", required=True)
    parser.add_argument("--control", required=True, help="the test sensor's control file")
    parser.add_argument("--sensor-log", required=True, help="the test sensor's log of calls")
    parser.add_argument("--clients", required=True, type=int, help="clients the service has")
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--outage", help="asks for the service's stop (OUTAGE.stop), tells the banner was seen (OUTAGE.down)")
    options = parser.parse_args()
    parsed = urllib.parse.urlparse(options.url)
    token = urllib.parse.parse_qs(parsed.query)["token"][0]
    origin = f"http://127.0.0.1:{parsed.port}"

    check_refusals(parsed.port, token)

    write_control(options.control, [f"orientation {quaternion_for_yaw(-20)}"])
    profile = tempfile.mkdtemp(prefix="vrview-chromium-")
    browser, page_url = start_browser(profile)
    try:
        page = DevTools(page_url)
        for domain in ("Runtime", "Log", "Network", "Page"):
            page.call(f"{domain}.enable")
        page.call("Page.navigate", url=options.url)
        check(page.wait_for("document.readyState === 'complete'", 10) is not None, "the page loads")
        first = page.wait_for("(t => t.endsWith('°') && t)(document.getElementById('yaw').textContent)", 10)
        check(first is not None and abs(float(first[:-1]) + 20) < 0.5, f"the yaw readout shows -20° ({first})")

        # The sensor turns the head: the readout follows within a second.
        turned = time.monotonic()
        write_control(options.control, [f"orientation {quaternion_for_yaw(40)}"])
        seen = page.wait_for("Math.abs(parseFloat(document.getElementById('yaw').textContent) - 40) < 0.5", 3, 0.02)
        took = time.monotonic() - turned
        check(seen is not None and took < 1.0, f"the yaw readout follows the sensor within 1 s ({took:.3f} s)")

        # Helmet events: a named one and one shown by its number.
        for code, serial, shown, what in ((1, 1, "put on", "a 'put on' event reaches the time line"),
                                          (77, 2, "event 77", "event 77 reaches the time line by its number")):
            write_control(options.control, [f"orientation {quaternion_for_yaw(40)}", f"event {code} {serial}"])
            item = page.wait_for(f"document.querySelector('#events li[data-code=\"{code}\"]')?.textContent", 5)
            check(item is not None and shown in item, f"{what} ({item})")

        clients = page.wait_for(f"document.getElementById('h-clients').textContent === '{options.clients}'", 10)
        shown = page.evaluate("document.getElementById('h-clients').textContent")
        check(clients is not None, f"the health panel counts {options.clients} clients ({shown})")
        health = page.evaluate("document.querySelector('.health table').innerText")
        check("cycles/s" in health and "sensor\ton" in health, f"the health panel shows the loop and the sensor")

        # The buttons go the ways of vrctl reset-gyro and vrctl sensor.
        for button, call, said in (("reset-gyro", "ResetGyro", "accepted"), ("sensor-off", "EndSensor", "delivered"),
                                   ("sensor-on", "StartSensor", "delivered")):
            before = open(options.sensor_log).read().count(call)
            page.evaluate("document.getElementById('action-result').textContent = ''")
            page.evaluate(f"document.getElementById('{button}').click()")
            end = time.monotonic() + 5
            while open(options.sensor_log).read().count(call) == before and time.monotonic() < end:
                time.sleep(0.05)
            check(open(options.sensor_log).read().count(call) > before, f"{button} makes the sensor library see {call}")
            result = page.wait_for("document.getElementById('action-result').textContent", 5)
            check(result is not None and said in result, f"{button} reports its result on the page ({result})")

        check(page.evaluate("document.getElementById('banner').hidden") in (True, None) or
              "again" in page.evaluate("document.getElementById('banner').textContent"),
              "no banner while the service is reachable")
        time.sleep(0.5)
        shot = page.call("Page.captureScreenshot", format="png")
        with open(options.screenshot, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        print(f"screenshot: {options.screenshot}")

        if options.outage:
            # The service stops: a banner says it cannot be reached; it
            # comes back: the banner says so and the link is up again.
            open(options.outage + ".stop", "w").close()
            down = page.wait_for("(b => !b.hidden && b.className === 'banner' && b.textContent)"
                                 "(document.getElementById('banner'))", 20)
            check(down is not None and "cannot be reached" in down, f"a banner says the service is gone ({down})")
            pill = page.evaluate("document.getElementById('link').textContent")
            check(pill == "service: not reachable", f"the link shows it ({pill})")
            open(options.outage + ".down", "w").close()
            back = page.wait_for("(b => !b.hidden && b.className.includes('recovered') && b.textContent)"
                                 "(document.getElementById('banner'))", 30)
            check(back is not None and "again" in back, f"the banner says the service is back ({back})")
            up = page.wait_for("document.getElementById('link').textContent.endsWith(': connected')", 10)
            check(up is not None, "the link is up again")

        page.evaluate("1")  # collects the events that came meanwhile
        requests = [e["params"]["request"]["url"] for e in page.events if e["method"] == "Network.requestWillBeSent"]
        foreign = [u for u in requests if not (u.startswith(origin + "/") or u.startswith("data:"))]
        check(requests and not foreign, f"the page asks only its own host ({len(requests)} requests; foreign: {foreign})")
        errors = []
        for e in page.events:
            p = e["params"]
            if e["method"] == "Runtime.consoleAPICalled" and p["type"] in ("error", "assert"):
                errors.append(" ".join(str(a.get("value", a.get("description"))) for a in p["args"]))
            elif e["method"] == "Runtime.exceptionThrown":
                errors.append(p["exceptionDetails"].get("exception", {}).get("description", "exception"))
            elif e["method"] == "Log.entryAdded" and p["entry"]["level"] == "error":
                errors.append(p["entry"]["text"] + " " + p["entry"].get("url", ""))
        check(not errors, f"no console error ({errors})")
    finally:
        browser.terminate()
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            browser.kill()
        shutil.rmtree(profile, ignore_errors=True)

    if FAILURES:
        print(f"{len(FAILURES)} checks failed:", *FAILURES, sep="\n  ", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
