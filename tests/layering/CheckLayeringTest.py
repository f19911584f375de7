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

# The order every planted tree holds (a part of the real one), and its
# headers: each includes one header of every use of its layer, so that the
# tree as planted is whole and every use is needed.
ORDER = """\
# rank folder uses
0 platform
1 util platform
2 logfacade
3 thread platform logfacade
3 xml platform
4 log logfacade thread xml
5 config log
7 hubrecord log
8 ipc hubrecord
10 hub hubrecord ipc
11 service config hub
"""
TREE = {
    "platform/Event.h": [], "platform/OsTypes.h": [], "platform/posix/OsTypes.h": [],
    "util/B.h": ['"platform/Event.h"'],
    "logfacade/LogFacade.h": [], "logfacade/LogLevels.h": [],
    "thread/VRThreadImpl.h": ['"platform/Event.h"', '"logfacade/LogFacade.h"'],
    "xml/X.h": ['"platform/Event.h"'],
    "log/LogImpl.h": ['"logfacade/LogLevels.h"', '"thread/VRThreadImpl.h"', '"xml/X.h"'], "log/LogUtility.h": [],
    "config/C.h": ['"log/LogUtility.h"'],
    "hubrecord/VrIpcCmd.h": ['"log/LogUtility.h"'], "hubrecord/VRPacket.h": [],
    "ipc/IpcCmdConvert.h": ['"hubrecord/VrIpcCmd.h"'],
    "hub/VRServerMgr.h": ['"hubrecord/VRPacket.h"', '"ipc/IpcCmdConvert.h"'],
    "service/S.h": ['"config/C.h"', '"hub/VRServerMgr.h"'],
}

# (file planted, its includes, what the check must say: None for nothing,
# else a text its report holds).
INCLUDE_CASES = [
    # down the order to a use, in the same layer, within a folder
    ("thread/A.cpp", ['"logfacade/LogFacade.h"', '"platform/Event.h"'], None),
    ("log/LogImpl.cpp", ['"thread/VRThreadImpl.h"', '"xml/X.h"', '"log/LogImpl.h"'], None),
    ("ipc/A.cpp", ['"hubrecord/VrIpcCmd.h"', '"VRIPC.pb.h"'], None),
    ("hub/VRServerMgr.cpp", ['"ipc/IpcCmdConvert.h"', '"hubrecord/VRPacket.h"'], None),
    ("util/A.cpp", ['"B.h"', "<string>", "<cerrno>"], None),
    ("platform/posix/Event.cpp", ["<sys/eventfd.h>", "<unistd.h>", '"platform/posix/OsTypes.h"'], None),
    ("platform/OsTypes.h", ['"platform/posix/OsTypes.h"', '"platform/win32/OsTypes.h"'], None),
    # up the order
    ("util/A.cpp", ['"log/LogImpl.h"'], 'util includes "log/LogImpl.h" of log, above util'),
    ("thread/A.cpp", ['"log/LogUtility.h"'], 'thread includes "log/LogUtility.h" of log, above thread'),
    ("platform/A.cpp", ['"util/B.h"'], "of util, above platform"),
    ("hubrecord/VRMsgCenter.cpp", ['"hub/VRServerMgr.h"'], 'hubrecord includes "hub/VRServerMgr.h" of hub'),
    ("logfacade/LogFacade.cpp", ['"log/LogUtility.h"'], 'logfacade includes "log/LogUtility.h" of log, above'),
    ("config/A.cpp", ['"service/S.h"'], "of service, above config"),
    ("hubrecord/A.cpp", ['"VRIPC.pb.h"'], '"VRIPC.pb.h" is generated for ipc, above hubrecord'),
    # peers
    ("thread/A.cpp", ['"xml/X.h"'], "of xml, a peer of thread"),
    # down the order, but to a layer that is not among the uses
    ("hub/A.cpp", ['"config/C.h"'], "of config, which layers.txt does not name among the uses of hub"),
    ("service/A.cpp", ['"VRIPC.pb.h"'], "generated for ipc, which layers.txt does not name among the uses of service"),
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

# (a line of the order in place of the planted one, or added, what the
# check must say).
ORDER_CASES = [
    ("4 log util logfacade thread xml", "log uses util, but no file of src/log/ includes a header of util (drop it)",
     "4 log logfacade thread xml"),
    ("8 ipc hubrecord log", "ipc uses log, but no file of src/ipc/ includes a header of log", "8 ipc hubrecord"),
    ("5 config log ipc", "config uses 'ipc', which is no layer named above it", "5 config log"),
    ("3 xml platform thread", "xml (rank 3) uses thread of rank 3", "3 xml platform"),
    ("12 gadgets", "layer 'gadgets' has no folder src/gadgets/", None),
    ("util platform", "not 'RANK FOLDER USES...'", "1 util platform"),
]


def write_order(folder, order=ORDER):
    path = os.path.join(folder, "layers.txt")
    with open(path, "w") as f:
        f.write(order)
    return path


def plant(src, order=ORDER, planted=None, includes=()):
    write_order(src, order)
    files = dict(TREE)
    if planted:
        files[planted] = list(includes)
    for rel, names in files.items():
        os.makedirs(os.path.join(src, os.path.dirname(rel)), exist_ok=True)
        with open(os.path.join(src, rel), "w") as f:
            f.writelines(f"#include {name}\n" for name in names)


def run(*args):
    return subprocess.run([sys.executable, CHECK, *args], capture_output=True, text=True)


def assert_report(test, result, expected):
    """The check passed (`expected` None), or failed saying `expected`."""
    if expected is None:
        test.assertEqual(result.returncode, 0, result.stdout)
    else:
        test.assertEqual(result.returncode, 1, result.stdout)
        test.assertIn(expected, result.stdout)


class IncludeCheck(unittest.TestCase):
    def test_cases(self):
        for planted, includes, expected in INCLUDE_CASES:
            with self.subTest(planted=planted, includes=includes), tempfile.TemporaryDirectory() as src:
                plant(src, planted=planted, includes=includes)
                result = run("includes", src)
                assert_report(self, result, expected)
                if expected is not None:
                    self.assertIn(f"src/{planted}", result.stdout)

    def test_order_file(self):
        for line, expected, replaced in ORDER_CASES:
            order = ORDER.replace(replaced + "\n", line + "\n") if replaced else ORDER + line + "\n"
            self.assertNotEqual(order, ORDER)
            with self.subTest(line=line), tempfile.TemporaryDirectory() as src:
                plant(src, order=order)
                assert_report(self, run("includes", src), expected)


# (layers and what each library's one object defines and calls, what the
# check must say).
LINK_CASES = [
    ({"util": ("util_f", "platform_f"), "platform": ("platform_f", None)}, None),
    ({"log": ("writer_f", "thread_f"), "thread": ("thread_f", "facade_f"), "logfacade": ("facade_f", None)}, None),
    ({"thread": ("thread_f", "writer_f"), "log": ("writer_f", None)}, "needs writer_f of log, above thread"),
    ({"thread": ("thread_f", "xml_f"), "xml": ("xml_f", None)}, "needs xml_f of xml, a peer of thread"),
    ({"platform": ("platform_f", "service_f"), "service": ("service_f", None)}, "needs service_f of service"),
]


@unittest.skipUnless(shutil.which("cc") and shutil.which("ar") and shutil.which("nm"), "needs cc, ar and nm")
class LinkCheck(unittest.TestCase):
    def test_cases(self):
        for layers, expected in LINK_CASES:
            with self.subTest(layers=layers), tempfile.TemporaryDirectory() as out:
                order = write_order(out)
                pairs = []
                for layer, (defines, calls) in layers.items():
                    source = os.path.join(out, layer + ".c")
                    with open(source, "w") as f:
                        if calls:
                            f.write(f"void {calls}(void);\nvoid {defines}(void) {{ {calls}(); }}\n")
                        else:
                            f.write(f"void {defines}(void) {{}}\n")
                    subprocess.run(["cc", "-c", source, "-o", source + ".o"], check=True)
                    library = os.path.join(out, f"lib{layer}.a")
                    subprocess.run(["ar", "rcs", library, source + ".o"], check=True)
                    pairs.append(f"{layer}={library}")
                assert_report(self, run("link", order, *pairs), expected)


# The table of docs/architecture.md for ORDER, as the check expects it.
TABLE = [
    "| 0 | `platform/` | `vr_platform` | - |",
    "| 1 | `util/` | `vr_util` | platform |",
    "| 2 | `logfacade/` | `vr_logfacade` | - |",
    "| 3 | `thread/` | `vr_thread` | platform, logfacade |",
    "| 3 | `xml/` | `vr_xml` | platform |",
    "| 4 | `log/` | `vr_log` | logfacade, thread, xml |",
    "| 5 | `config/` | `vr_config` | log |",
    "| 7 | `hubrecord/` | `vr_hubrecord` | log |",
    "| 8 | `ipc/` | `vr_ipc` | hubrecord |",
    "| 10 | `hub/` | `vr_hub` | hubrecord, ipc |",
    "| 11 | `service/` | `vr_service` | config, hub |",
]

# (the table's rows as changed, what the check must say).
DOCS_CASES = [
    (TABLE, None),
    # the uses in another order, other spacing
    (TABLE[:3] + ["|3|`thread/`|`vr_thread`|logfacade,  platform|"] + TABLE[4:], None),
    (TABLE[:8] + ["| 8 | `ipc/` | `vr_ipc` | hubrecord, log |"] + TABLE[9:],
     "no row for ipc as layers.txt says it: | 8 | `ipc/` | `vr_ipc` | hubrecord |"),
    (TABLE[:9] + TABLE[10:], "no row for hub"),
    (TABLE + ["| 12 | `gadgets/` | `vr_gadgets` | - |"], "a row that layers.txt does not say: | 12 | `gadgets/`"),
    (TABLE[1:2] + TABLE[:1] + TABLE[2:], "the rows are not in the order of layers.txt"),
]


class DocsCheck(unittest.TestCase):
    def test_cases(self):
        for rows, expected in DOCS_CASES:
            with self.subTest(rows=rows), tempfile.TemporaryDirectory() as out:
                order = write_order(out)
                doc = os.path.join(out, "architecture.md")
                with open(doc, "w") as f:
                    f.write("## Layers\n\n| rank | folder | library | uses |\n|---|---|---|---|\n")
                    f.writelines(row + "\n" for row in rows)
                    f.write("\n## Next\n\n| 1 | `a table of another section` | | |\n")
                assert_report(self, run("docs", order, doc), expected)


if __name__ == "__main__":
    CHECK = sys.argv.pop(1)
    unittest.main()
