#!/usr/bin/python3
"""What `vrctl view` costs: processor time of vrctl view and of the service,
measured from /proc over equal windows, in these phases: the service alone;
with an ordinary client (vrctl watch), what any client costs the service;
with vrctl view running and no tab open; with a tab open in headless
Chromium; and after the tab closed. The service runs from the build folder (default build/bin) with
the simulated headset, on a free port and on object names of its own, so
that an installed service is never met.

  /usr/bin/python3 bench/view/view_cpu.py [--build build] [--seconds 20]

Prints one line per phase: percent of one core for each process."""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "view"))
from view_browser_check import DevTools, start_browser  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def measure(pids, seconds):
    before = {name: cpu_seconds(pid) for name, pid in pids.items()}
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    return {name: 100 * (cpu_seconds(pid) - before[name]) / elapsed for name, pid in pids.items()}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--seconds", type=float, default=20)
    options = parser.parse_args()
    bin_dir = os.path.join(options.build, "bin")
    work = tempfile.mkdtemp(prefix="vrview-bench-")
    install = os.path.join(work, "install")
    os.makedirs(os.path.join(install, "etc"))
    for name in ("ZIDoviviv", "libVRInterProcess.so", "vrctl", "vrconfig", "libVRSensor.so"):
        shutil.copy2(os.path.join(bin_dir, name), install)
    shutil.copy2(os.path.join(bin_dir, "etc", "VRConfig.xml"), os.path.join(install, "etc"))
    port = free_port()
    with open(os.path.join(install, "etc", "VRDovra.xml"), "w") as f:
        f.write(f"<Root><ServerLocal><Port>{port}</Port></ServerLocal></Root>")
    subprocess.run([os.path.join(install, "vrconfig"), "pack", os.path.join(install, "etc", "VRDovra.xml"),
                    os.path.join(install, "etc", "VRDovra.data")], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, VRDATASERVER_TEST_OBJECT_PREFIX=f"vb{os.getpid()}")
    quiet = subprocess.DEVNULL
    service = subprocess.Popen([os.path.join(install, "ZIDoviviv")], cwd=install, env=env, stdout=quiet, stderr=quiet)
    view = browser = None
    profile = tempfile.mkdtemp(prefix="vrview-bench-chromium-")
    try:
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            sys.exit(f"the service did not listen on 127.0.0.1:{port}")
        time.sleep(2)  # past the start's own work
        rows = [("service alone", measure({"service": service.pid}, options.seconds))]

        # What one ordinary client costs the service, to hold the view's
        # phases against: the view is a client of the service too.
        watch = subprocess.Popen([os.path.join(install, "vrctl"), "watch"], cwd=install, env=env, stdout=quiet,
                                 stderr=quiet)
        time.sleep(1)
        rows.append(("vrctl watch (a client)", measure({"service": service.pid}, options.seconds)))
        watch.send_signal(signal.SIGINT)
        watch.wait(10)
        time.sleep(1)

        view = subprocess.Popen([os.path.join(install, "vrctl"), "view", "--no-open"], cwd=install, env=env,
                                stdout=subprocess.PIPE, stderr=quiet, text=True)
        url = view.stdout.readline().split()[-1]
        time.sleep(1)
        pids = {"service": service.pid, "vrctl view": view.pid}
        rows.append(("vrctl view, no tab", measure(pids, options.seconds)))

        browser, page_url = start_browser(profile)
        page = DevTools(page_url)
        page.call("Page.navigate", url=url)
        time.sleep(2)
        rows.append(("vrctl view, one tab", measure(pids, options.seconds)))

        page.ws.close()
        browser.terminate()
        browser.wait(10)
        browser = None
        time.sleep(2)
        rows.append(("vrctl view, tab closed", measure(pids, options.seconds)))

        print(f"{'phase':<24}{'service':>12}{'vrctl view':>12}   (% of one core over {options.seconds:g} s)")
        for name, row in rows:
            view_cost = f"{row['vrctl view']:.2f}" if "vrctl view" in row else "-"
            print(f"{name:<24}{row['service']:>12.2f}{view_cost:>12}")
    finally:
        if browser is not None:
            browser.kill()
        if view is not None:
            view.send_signal(signal.SIGINT)
            view.wait(10)
        service.send_signal(signal.SIGTERM)
        service.wait(10)
        shutil.rmtree(profile, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
