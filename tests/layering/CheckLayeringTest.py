#!/usr/bin/env python3
"""scripts/check-layering against small planted trees and libraries: each
case plants one file (or one pair of libraries) and says which violation the
check must report, or that it must report none.

Usage: CheckLayeringTest.py PATH/TO/check-layering
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = None

# Headers every planted tree holds, so that an include resolves to a file of
# a known layer.
TREE = [
    "platform/Event.h", "platform/OsTypes.h", "platform/posix/OsTypes.h", "util/B.h",
    "logfacade/LogFacade.h", "log/LogLevels.h", "log/LogImpl.h", "log/LogUtility.h",
    "thread/VRThreadImpl.h", "xml/X.h", "config/C.h",
    "hubrecord/VrIpcCmd.h", "hub/VRPacket.h", "hub/VRServerMgr.h", "ipc/IpcCmdConvert.h", "service/S.h",
]

# (file planted, its includes, what the check must say: None for nothing,
# else a text its report holds).
INCLUDE_CASES = [
    # down the order, in the same layer, within a folder
    ("thread/A.cpp", ['"logfacade/LogFacade.h"', '"platform/Event.h"'], None),
    ("log/LogImpl.cpp", ['"thread/VRThreadImpl.h"', '"xml/X.h"', '"log/LogImpl.h"'], None),
    ("ipc/A.cpp", ['"hubrecord/VrIpcCmd.h"', '"VRIPC.pb.h"'], None),
    ("hub/VRServerMgr.cpp", ['"ipc/IpcCmdConvert.h"', '"hubrecord/VRPacket.h"'], None),
    ("util/A.cpp", ['"B.h"', "<string>", "<cerrno>"], None),
    ("platform/posix/Event.cpp", ["<sys/eventfd.h>", "<unistd.h>", '"platform/posix/OsTypes.h"'], None),
    ("platform/OsTypes.h", ['"platform/posix/OsTypes.h"', '"platform/win32/OsTypes.h"'], None),
    # up the order
    ("util/A.cpp", ['"log/LogImpl.h"'], 'util includes "log/LogImpl.h" of log-writer, above util'),
    ("thread/A.cpp", ['"log/LogUtility.h"'], 'thread includes "log/LogUtility.h" of log-writer, above thread'),
    ("platform/A.cpp", ['"util/B.h"'], "of util, above platform"),
    ("hub/VRMsgCenter.cpp", ['"hub/VRServerMgr.h"'], "hub-record includes \"hub/VRServerMgr.h\" of hub-server"),
    ("config/A.cpp", ['"service/S.h"'], "of service, above config"),
    ("socket/A.cpp", ['"VRIPC.pb.h"'], "generated for ipc, above socket"),
    # peers
    ("thread/A.cpp", ['"xml/X.h"'], "of xml, a peer of thread"),
    # OS headers outside src/platform/<os>/
    ("config/A.cpp", ["<unistd.h>"], "OS header <unistd.h> outside"),
    ("platform/Event.h", ["<sys/eventfd.h>"], "OS header <sys/eventfd.h> outside"),
    ("util/A.cpp", ["<Windows.h>"], "OS header <Windows.h> outside"),
    ("log/A.cpp", ["<pthread.h>"], "OS header <pthread.h> outside"),
    # a per-OS header from shared code
    ("util/A.cpp", ['"platform/posix/OsTypes.h"'], "a header of src/platform/posix/, included from outside it"),
    ("platform/Event.h", ['"platform/posix/OsTypes.h"'], "a header of src/platform/posix/, included from outside it"),
    # what the order does not know
    ("gadgets/A.cpp", ['"util/B.h"'], "folder 'gadgets' is in no layer"),
    ("util/A.cpp", ['"Missing.h"'], '"Missing.h" is no file of src/'),
]


def run(*args):
    return subprocess.run([sys.executable, CHECK, *args], capture_output=True, text=True)


class IncludeCheck(unittest.TestCase):
    def test_cases(self):
        for planted, includes, expected in INCLUDE_CASES:
            with self.subTest(planted=planted, includes=includes), tempfile.TemporaryDirectory() as src:
                for rel in TREE + [planted]:
                    os.makedirs(os.path.join(src, os.path.dirname(rel)), exist_ok=True)
                    with open(os.path.join(src, rel), "w") as f:
                        if rel == planted:
                            f.writelines(f"#include {name}\n" for name in includes)
                result = run("includes", src)
                if expected is None:
                    self.assertEqual(result.returncode, 0, result.stdout)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(expected, result.stdout)
                    self.assertIn(f"src/{planted}", result.stdout)


# (layers and what each library's one object defines and calls, what the
# check must say).
LINK_CASES = [
    ({"util": ("util_f", "platform_f"), "platform": ("platform_f", None)}, None),
    ({"log-writer": ("writer_f", "thread_f"), "thread": ("thread_f", "facade_f"), "log-facade": ("facade_f", None)},
     None),
    ({"thread": ("thread_f", "writer_f"), "log-writer": ("writer_f", None)}, "needs writer_f of log-writer, above thread"),
    ({"thread": ("thread_f", "xml_f"), "xml": ("xml_f", None)}, "needs xml_f of xml, a peer of thread"),
    ({"platform": ("platform_f", "service_f"), "service": ("service_f", None)}, "needs service_f of service"),
]


@unittest.skipUnless(shutil.which("cc") and shutil.which("ar") and shutil.which("nm"), "needs cc, ar and nm")
class LinkCheck(unittest.TestCase):
    def test_cases(self):
        for layers, expected in LINK_CASES:
            with self.subTest(layers=layers), tempfile.TemporaryDirectory() as out:
                pairs = []
                for layer, (defines, calls) in layers.items():
                    name = layer.replace("-", "_")
                    source = os.path.join(out, name + ".c")
                    with open(source, "w") as f:
                        if calls:
                            f.write(f"void {calls}(void);\nvoid {defines}(void) {{ {calls}(); }}\n")
                        else:
                            f.write(f"void {defines}(void) {{}}\n")
                    subprocess.run(["cc", "-c", source, "-o", source + ".o"], check=True)
                    library = os.path.join(out, f"lib{name}.a")
                    subprocess.run(["ar", "rcs", library, source + ".o"], check=True)
                    pairs.append(f"{layer}={library}")
                result = run("link", *pairs)
                if expected is None:
                    self.assertEqual(result.returncode, 0, result.stdout)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(expected, result.stdout)


if __name__ == "__main__":
    CHECK = sys.argv.pop(1)
    unittest.main()
