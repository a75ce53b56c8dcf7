#!/usr/bin/env python3
"""The layer check fails on a planted wrong-way include or link and passes a clean tree."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")


def run(root, graph=None):
    args = [sys.executable, CHECK, root] + ([graph] if graph else [])
    return subprocess.run(args, capture_output=True, text=True)


def tree(files):
    root = tempfile.mkdtemp()
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)
    return root


CLEAN = {
    "core/a.h": "#include <string>\n",
    "domain/settings/s.h": '#include "core/a.h"\n#include "platform/p/p.h"\n',
    "records/r.cpp": '#include "domain/settings/s.h"\n#include "transcription/core/t.h"\n',
    "records/meeting_access_format/f.h": '#include "core/a.h"\n',
    "records/access/w.cpp": '#include "records/meeting_access_format/f.h"\n',
    "meeting_server/m.cpp": '#include "records/meeting_access_format/f.h"\n#include "platform/p/p.h"\n',
    "libs/sondrel/x.cpp": '#include "platform/p/p.h"\n',
    "ui/w.cpp": '#include "records/r.h"\n',
    "app/root/root.cpp": '#include "ui/w.h"\n#include "meeting_server/m.h"\n',
    "bench/b.cpp": '#include "app/root/root.h"\n',
}


class LayerCheckTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        # app including meeting_server is the one case above that must fail.
        files = dict(CLEAN)
        files["app/root/root.cpp"] = '#include "ui/w.h"\n'
        result = run(tree(files))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_planted_wrong_way_includes_fail(self):
        cases = [
            ("core/b.cpp", '#include "domain/settings/s.h"\n'),
            ("platform/p/q.cpp", '  #  include "records/r.h"\n'),
            ("domain/paths/x.h", '#include "app/startup/y.h"\n'),
            ("records/z.cpp", '#include "ui/w.h"\n'),
            ("ui/v.cpp", '#include "app/root/root.h"\n'),
            ("libs/sondrel/y.cpp", '#include "domain/settings/s.h"\n'),
            ("meeting_server/n.cpp", '#include "records/r.h"\n'),
            ("records/meeting_access_format/g.cpp", '#include "platform/p/p.h"\n'),
            ("app/root/root.cpp", '#include "meeting_server/m.h"\n'),
        ]
        for path, text in cases:
            with self.subTest(path=path):
                files = dict(CLEAN)
                files["app/root/root.cpp"] = '#include "ui/w.h"\n'
                files[path] = text
                result = run(tree(files))
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(path, result.stdout)

    def test_planted_wrong_way_link_fails(self):
        files = dict(CLEAN)
        files["app/root/root.cpp"] = '#include "ui/w.h"\n'
        root = tree(files)
        graph = os.path.join(root, "graph.txt")
        with open(graph, "w") as f:
            f.write("korvello_core\tcore\tfmt::fmt\n")
            f.write("korvello_settings\tdomain/settings\tkorvello_core\n")
            f.write("korvello_startup\tapp/startup\tkorvello_settings\n")
            f.write("korvello_transcription_progressive\ttranscription/progressive\tkorvello_core;korvello_startup\n")
        result = run(root, graph)
        self.assertEqual(result.returncode, 1)
        self.assertIn("korvello_transcription_progressive", result.stdout)
        self.assertNotIn("korvello_settings (", result.stdout)


if __name__ == "__main__":
    unittest.main()
