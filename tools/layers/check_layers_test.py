#!/usr/bin/env python3
"""The layer check finds each planted fault in a small fake tree and passes the clean one."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")


def run(root, graph=None):
    args = [sys.executable, CHECK, root] + ([graph] if graph else [])
    return subprocess.run(args, capture_output=True, text=True)


# A tree with one target per folder, a test and a testing target, the narrow
# folders and an unchecked one; every include and link points down.
CLEAN = {
    "core/a.h": "#include <string>\nnamespace korvello { std::string a(); }\n",
    "core/a.cpp": '#include "core/a.h"\n',
    "platform/p/p.h": '#include "core/a.h"\n',
    "platform/p/p.cpp": '#include "platform/p/p.h"\n',
    "domain/settings/s.h": '#include "core/a.h"\n',
    "domain/settings/s.cpp": '#include "domain/settings/s.h"\n#include "platform/p/p.h"\n',
    "records/r.h": '#include "domain/settings/s.h"\n',
    "records/r.cpp": '#include "records/r.h"\n#include "core/a.h"\n',
    "records/r_test.cpp": '#include "records/r.h"\n#include "records/testing/fixture.h"\n',
    "records/testing/fixture.h": '#include "records/r.h"\n',
    "records/testing/fixture.cpp": '#include "records/testing/fixture.h"\n',
    "records/meeting_access_format/f.h": '#include "core/a.h"\n',
    "records/meeting_access_format/f.cpp": '#include "records/meeting_access_format/f.h"\n',
    "audio/capture/c.h": '#include "records/r.h"\n',
    "audio/capture/c.cpp": '#include "audio/capture/c.h"\n',
    "transcription/core/t.h": '#include "audio/capture/c.h"\n',
    "transcription/core/t.cpp": '#include "transcription/core/t.h"\n',
    "transcription/audio/u.cpp": '#include "transcription/core/t.h"\n',
    "meeting_server/m.cpp": '#include "records/meeting_access_format/f.h"\n#include "platform/p/p.h"\n',
    "libs/sondrel/x.cpp": '#include "platform/p/p.h"\n',
    "libs/sondrel/runtime/log.h": '#include "core/a.h"\n',
    "libs/sondrel/runtime/log.cpp": '#include "libs/sondrel/runtime/log.h"\n',
    "libs/sondrel/hub/names.h": '#include "libs/sondrel/runtime/log.h"\n',
    "libs/sondrel/hub/names.cpp": '#include "libs/sondrel/hub/names.h"\n',
    "libs/sondrel/engines/canary/canary.h": '#include "libs/sondrel/hub/names.h"\n',
    "libs/sondrel/engines/canary/canary.cpp": '#include "libs/sondrel/engines/canary/canary.h"\n',
    # The library's tests are one program over all its parts.
    "libs/sondrel/hub/names_test.cpp": '#include "libs/sondrel/hub/names.h"\n#include "libs/sondrel/engines/canary/canary.h"\n',
    "presentation/m.h": '#include "records/r.h"\n',
    "presentation/m.cpp": '#include "presentation/m.h"\n',
    "ui/w.h": '#include "presentation/m.h"\n',
    "ui/w.cpp": '#include "ui/w.h"\n#include "domain/settings/s.h"\n',
    "app/root/root.cpp": '#include "ui/w.h"\n',
    "bench/b.cpp": '#include "app/root/root.h"\n#include "meeting_server/m.h"\n',
}

# target: (folder, type, links, links handed on, sources)
GRAPH = {
    "korvello_core": ("core", "STATIC_LIBRARY", [], [], ["core/a.cpp"]),
    "korvello_p": ("platform/p", "STATIC_LIBRARY", ["korvello_core"], ["korvello_core"], ["platform/p/p.cpp"]),
    "korvello_settings": ("domain/settings", "STATIC_LIBRARY", ["korvello_core", "korvello_p"],
                          ["korvello_core", "$<LINK_ONLY:korvello_p>"], ["domain/settings/s.cpp"]),
    "korvello_records": ("records", "STATIC_LIBRARY", ["korvello_settings", "korvello_core"],
                         ["korvello_settings", "korvello_core"], ["records/r.cpp"]),
    "korvello_records_testing": ("records", "STATIC_LIBRARY", ["korvello_records"], ["korvello_records"],
                                 ["records/testing/fixture.cpp"]),
    "korvello_records_tests": ("records", "EXECUTABLE", ["korvello_records", "korvello_records_testing", "GTest::gtest"],
                               [], ["records/r_test.cpp"]),
    "korvello_format": ("records/meeting_access_format", "STATIC_LIBRARY", ["korvello_core"], ["korvello_core"],
                        ["records/meeting_access_format/f.cpp"]),
    "korvello_audio_capture": ("audio/capture", "STATIC_LIBRARY", ["korvello_records"], ["korvello_records"],
                               ["audio/capture/c.cpp"]),
    "korvello_transcription_core": ("transcription/core", "STATIC_LIBRARY", ["korvello_audio_capture"],
                                    ["korvello_audio_capture"], ["transcription/core/t.cpp"]),
    "korvello_transcription_audio": ("transcription/audio", "STATIC_LIBRARY", ["korvello_transcription_core"],
                                     ["$<LINK_ONLY:korvello_transcription_core>"], ["transcription/audio/u.cpp"]),
    "korvello_server": ("meeting_server", "EXECUTABLE", ["korvello_format", "korvello_p"], [],
                        ["meeting_server/m.cpp"]),
    "korvello_sondrel_runtime": ("libs/sondrel/runtime", "STATIC_LIBRARY", ["korvello_core"], ["korvello_core"],
                                 ["libs/sondrel/runtime/log.cpp"]),
    "korvello_sondrel_hub": ("libs/sondrel/hub", "STATIC_LIBRARY", ["korvello_sondrel_runtime"],
                             ["korvello_sondrel_runtime"], ["libs/sondrel/hub/names.cpp"]),
    "korvello_sondrel": ("libs/sondrel", "STATIC_LIBRARY", ["korvello_p", "korvello_sondrel_hub"],
                         ["korvello_p", "korvello_sondrel_hub"],
                         ["libs/sondrel/x.cpp", "libs/sondrel/engines/canary/canary.cpp"]),
    "korvello_sondrel_tests": ("libs/sondrel", "EXECUTABLE", ["korvello_sondrel"], [],
                               ["libs/sondrel/hub/names_test.cpp"]),
    "korvello_presentation": ("presentation", "STATIC_LIBRARY", ["korvello_records"], ["korvello_records"],
                              ["presentation/m.cpp"]),
    "korvello_ui": ("ui", "STATIC_LIBRARY", ["korvello_presentation", "Qt6::Widgets"],
                    ["korvello_presentation", "Qt6::Widgets"], ["ui/w.cpp"]),
    "korvello_root": ("app/root", "STATIC_LIBRARY", ["korvello_ui"], ["korvello_ui"], ["app/root/root.cpp"]),
    "korvello_bench": ("bench", "EXECUTABLE", ["korvello_root", "korvello_server"], [], ["bench/b.cpp"]),
}


class FakeTree:
    def __init__(self, test, files=None, graph=None):
        self.root = tempfile.mkdtemp()
        test.addCleanup(shutil.rmtree, self.root)
        for path, text in (CLEAN if files is None else files).items():
            self.write(path, text)
        self.graph = os.path.join(self.root, "graph.txt")
        with open(self.graph, "w") as f:
            for target, (folder, kind, links, handed_on, sources) in (GRAPH if graph is None else graph).items():
                f.write("\t".join([target, folder, kind, ";".join(links), ";".join(handed_on), ";".join(sources)]) + "\n")

    def write(self, path, text):
        os.makedirs(os.path.dirname(os.path.join(self.root, path)), exist_ok=True)
        with open(os.path.join(self.root, path), "w") as f:
            f.write(text)

    def check(self, with_graph=True):
        return run(self.root, self.graph if with_graph else None)


def with_changes(base, **changes):
    changed = dict(base)
    for key, value in changes.items():
        changed[key] = value
    return changed


class LayerCheckTest(unittest.TestCase):
    def assertFinds(self, result, *texts):
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        for text in texts:
            self.assertIn(text, result.stdout)

    def test_clean_tree_passes(self):
        for with_graph in (False, True):
            with self.subTest(with_graph=with_graph):
                result = FakeTree(self).check(with_graph)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_planted_wrong_way_includes_fail(self):
        cases = [
            ("core/b.cpp", '#include "domain/settings/s.h"\n'),
            ("platform/p/q.cpp", '  #  include "records/r.h"\n'),
            ("domain/paths/x.h", '#include "app/startup/y.h"\n'),
            ("records/z.cpp", '#include "ui/w.h"\n'),
            ("records/y.cpp", '#include "audio/capture/c.h"\n'),
            ("audio/mixing/y.cpp", '#include "feedback/f.h"\n'),
            ("model_resources/y.cpp", '#include "transcription/core/t.h"\n'),
            ("feedback/y.cpp", '#include "transcription/postrecording/p.h"\n'),
            ("model_resources/y.h", '#include "services/summaries/s.h"\n'),
            ("transcription/core/y.cpp", '#include "recording/session/s.h"\n'),
            ("recording/values/y.cpp", '#include "services/summary_publication/s.h"\n'),
            ("services/summaries/y.cpp", '#include "presentation/m.h"\n'),
            ("presentation/y.cpp", '#include "ui/w.h"\n'),
            ("presentation/record_detail/y.h", '#include "ui/record_detail/v.h"\n'),
            ("ui/v.cpp", '#include "app/root/root.h"\n'),
            ("libs/sondrel/y.cpp", '#include "domain/settings/s.h"\n'),
            ("meeting_server/n.cpp", '#include "records/r.h"\n'),
            ("records/meeting_access_format/g.cpp", '#include "platform/p/p.h"\n'),
            ("app/root/root.cpp", '#include "meeting_server/m.h"\n'),
        ]
        for path, text in cases:
            with self.subTest(path=path):
                tree = FakeTree(self)
                tree.write(path, text)
                self.assertFinds(tree.check(with_graph=False), path)

    def test_the_middle_layer_may_use_what_comes_before(self):
        tree = FakeTree(self)
        for path, text in [
            ("audio/mixing/y.cpp", '#include "records/r.h"\n'),
            ("feedback/y.cpp", '#include "audio/capture/c.h"\n'),
            ("model_resources/y.cpp", '#include "feedback/f.h"\n'),
            ("transcription/queue/y.cpp", '#include "model_resources/m.h"\n'),
            ("services/summaries/y.cpp", '#include "model_resources/m.h"\n'),
            ("services/summaries/z.cpp", '#include "services/codex/c.h"\n'),
            ("recording/values/y.cpp", '#include "transcription/core/t.h"\n'),
            ("services/summary_publication/y.cpp", '#include "recording/values/v.h"\n'),
            ("presentation/y.cpp", '#include "services/summary_publication/s.h"\n'),
        ]:
            tree.write(path, text)
        result = tree.check(with_graph=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_planted_include_from_a_lower_part_of_a_library_fails(self):
        cases = [
            # (file, its text, what the check says)
            ("libs/sondrel/hub/names.h", '#include "libs/sondrel/engines/canary/canary.h"\n',
             "libs/sondrel/hub/names.h:1: libs/sondrel/hub includes libs/sondrel/engines/canary/canary.h "
             "(libs/sondrel/engines), a higher part of libs/sondrel"),
            ("libs/sondrel/runtime/log.cpp", '#include "libs/sondrel/runtime/log.h"\n#include "libs/sondrel/hub/names.h"\n',
             "libs/sondrel/runtime/log.cpp:2: libs/sondrel/runtime includes libs/sondrel/hub/names.h "
             "(libs/sondrel/hub), a higher part"),
            ("libs/sondrel/hub/names.cpp", '#include "libs/sondrel/hub/names.h"\n#include "libs/sondrel/testing/fake.h"\n',
             "libs/sondrel/hub/names.cpp:2: libs/sondrel/hub includes libs/sondrel/testing/fake.h "
             "(libs/sondrel), a higher part"),
        ]
        for path, text, fault in cases:
            with self.subTest(path=path):
                tree = FakeTree(self)
                tree.write(path, text)
                self.assertFinds(tree.check(with_graph=False), fault)
        # With the graph the first is also a cycle of the two targets.
        tree = FakeTree(self)
        tree.write("libs/sondrel/hub/names.h", '#include "libs/sondrel/engines/canary/canary.h"\n')
        self.assertFinds(tree.check(), "cycle: korvello_sondrel, korvello_sondrel_hub")

    def test_planted_link_from_a_lower_part_of_a_library_fails(self):
        graph = dict(GRAPH)
        folder, kind, links, handed_on, sources = graph["korvello_sondrel_runtime"]
        graph["korvello_sondrel_runtime"] = (folder, kind, links + ["korvello_sondrel_hub"], handed_on, sources)
        tree = FakeTree(self, graph=graph)
        tree.write("libs/sondrel/runtime/log.cpp", '#include "libs/sondrel/runtime/log.h"\n#include "libs/sondrel/hub/names.h"\n')
        self.assertFinds(tree.check(), "target korvello_sondrel_runtime (libs/sondrel/runtime) links korvello_sondrel_hub "
                                       "(libs/sondrel/hub), a higher part of libs/sondrel")

    def test_a_part_of_a_library_may_use_the_parts_below_it(self):
        tree = FakeTree(self)
        for path, text in [
            ("libs/sondrel/engines/canary/canary.cpp",
             '#include "libs/sondrel/engines/canary/canary.h"\n#include "libs/sondrel/runtime/log.h"\n'),
            ("libs/sondrel/engines/canary/other.h", '#include "libs/sondrel/asr/a.h"\n'),  # engines share a rank
            ("libs/sondrel/testing/fake.h", '#include "libs/sondrel/engines/canary/canary.h"\n'),
            ("libs/sondrel/hub/names_test_support.h", '#include "libs/sondrel/testing/fake.h"\n'),
        ]:
            tree.write(path, text)
        result = tree.check(with_graph=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_planted_qt_in_the_presentation_layer_fails(self):
        tree = FakeTree(self)
        tree.write("presentation/record_detail/q.h", '#pragma once\n#include <QString>\n#include <string>\n')
        tree.write("ui/q.h", "#include <QString>\n")
        result = tree.check(with_graph=False)
        self.assertFinds(result, "presentation/record_detail/q.h:2: includes <QString>, a Qt header")
        self.assertNotIn("ui/q.h", result.stdout)

        graph = dict(GRAPH)
        folder, kind, links, handed_on, sources = graph["korvello_presentation"]
        graph["korvello_presentation"] = (folder, kind, links + ["Qt6::Gui"], handed_on, sources)
        self.assertFinds(FakeTree(self, graph=graph).check(),
                         "target korvello_presentation (presentation) links Qt6::Gui, a Qt target")

    def test_the_window_reaches_lower_workflows_only_through_ports(self):
        planted = [
            ("presentation/y.cpp", '#include "recording/session/recording_session_controller.h"\n'),
            ("presentation/record_detail/y.h", '#pragma once\n#include "records/directory/d_coordinator.h"\n'),
            ("ui/y.h", '#include "services/updates/update_coordinator.h"\n'),
            ("ui/y.cpp", '#include "services/recording_import/import_controller.h"\n'),
        ]
        for path, text in planted:
            with self.subTest(path=path):
                tree = FakeTree(self)
                tree.write(path, text)
                line = text.count("\n")
                self.assertFinds(tree.check(with_graph=False), f"{path}:{line}: ", "a workflow of a lower area")
        tree = FakeTree(self)
        for path, text in [
            # Ports, values and errors of an area, the window's own workflows,
            # and tests with their doubles may be included.
            ("presentation/a.cpp", '#include "recording/session/recording_commands.h"\n'),
            ("presentation/b.cpp", '#include "records/directory/d_coordinator_error.h"\n'),
            ("presentation/c_test.cpp", '#include "recording/session/recording_session_controller.h"\n'),
            ("presentation/testing/d.h", '#include "transcription/queue/queue_coordinator.h"\n'),
            ("ui/e.cpp", '#include "presentation/window_coordinator.h"\n'),
            ("app/root/f.cpp", '#include "recording/session/recording_session_controller.h"\n'),
        ]:
            tree.write(path, text)
        result = tree.check(with_graph=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_an_internal_header_is_its_own_targets_alone(self):
        tree = FakeTree(self)
        tree.write("records/CMakeLists.txt", "")
        tree.write("transcription/queue/CMakeLists.txt", "")
        tree.write("records/directory/d_internal.h", '#include "records/r.h"\n')
        tree.write("records/directory/internal/coordinator.h", '#include "records/r.h"\n')
        tree.write("transcription/queue/internal/steps.h", '#include "transcription/core/t.h"\n')
        tree.write("recording/session/CMakeLists.txt", "")
        tree.write("recording/session/internal/runtime.h", '#include "recording/values/v.h"\n')
        for path, text in [
            # The area's own files, its tests and its test doubles anywhere in it.
            ("records/directory/d.cpp", '#include "records/directory/d_internal.h"\n'),
            ("records/testing/invariants_test.cpp", '#include "records/directory/d_internal.h"\n'),
            ("transcription/queue/q.cpp", '#include "transcription/queue/internal/steps.h"\n'),
            ("transcription/queue/internal/more.h", '#include "transcription/queue/internal/steps.h"\n'),
            ("transcription/queue/q_test.cpp", '#include "transcription/queue/internal/steps.h"\n'),
            ("transcription/queue/testing/probe.cpp", '#include "transcription/queue/internal/steps.h"\n'),
            ("recording/session/controller.cpp", '#include "recording/session/internal/runtime.h"\n'),
            ("recording/session/testing/harness.h", '#include "recording/session/internal/runtime.h"\n'),
            ("records/directory/making.cpp", '#include "records/directory/internal/coordinator.h"\n'),
            ("records/folders/section.cpp", '#include "records/directory/internal/coordinator.h"\n'),
            ("records/testing/access.cpp", '#include "records/directory/internal/coordinator.h"\n'),
        ]:
            tree.write(path, text)
        result = tree.check(with_graph=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        planted = [
            ("recording/session/s.cpp", "transcription/queue/internal/steps.h", "transcription/queue"),
            ("transcription/queue/testing/f.h", "records/directory/d_internal.h", "records"),
            ("app/root/root.cpp", "transcription/queue/internal/steps.h", "transcription/queue"),
            ("app/root/root_test.cpp", "transcription/queue/internal/steps.h", "transcription/queue"),
            # A folder of the area with a target of its own is outside it.
            ("records/meeting_access_format/g.cpp", "records/directory/d_internal.h", "records"),
            ("app/root/root_recording.cpp", "recording/session/internal/runtime.h", "recording/session"),
            ("app/root/root_test.cpp", "recording/session/internal/runtime.h", "recording/session"),
            # The session's workflows behind its face, from the window's tests too.
            ("presentation/content_view_recording_test.cpp",
             "recording/session/internal/recording_session_controller.h", "recording/session"),
            ("app/root/window_ports.cpp", "recording/session/internal/record_audio_preparation_coordinator.h",
             "recording/session"),
            ("recording/values/v.h", "recording/session/internal/runtime.h", "recording/session"),
            ("app/root/root.cpp", "records/directory/internal/coordinator.h", "records"),
            ("app/root/root_test.cpp", "records/directory/internal/coordinator.h", "records"),
            ("ui/record_detail/actions_test.cpp", "records/directory/internal/coordinator.h", "records"),
            ("records/meeting_access/projection_test.cpp", "records/directory/internal/coordinator.h", "records"),
        ]
        for path, include, owner in planted:
            with self.subTest(path=path):
                planted_tree = FakeTree(self)
                planted_tree.write("records/CMakeLists.txt", "")
                planted_tree.write("records/meeting_access_format/CMakeLists.txt", "")
                planted_tree.write("records/meeting_access/CMakeLists.txt", "")
                planted_tree.write("transcription/queue/CMakeLists.txt", "")
                planted_tree.write("recording/session/CMakeLists.txt", "")
                planted_tree.write("recording/values/CMakeLists.txt", "")
                planted_tree.write(path, f'#include "{include}"\n')
                self.assertFinds(planted_tree.check(with_graph=False),
                                 f"{path}:1: includes {include}, an internal header of {owner}")

    def test_planted_write_into_a_record_folder_outside_records_fails(self):
        exceptions = "tools/layers/record_folder_writers.txt"
        planted = [
            # (area, file, text, the line that names the writer)
            ("presentation", "presentation/record_detail/model.cpp",
             '#include "core/durable_write.h"\nvoid save() { korvello::writeDataAtomically(text, notes); }\n', 2),
            ("ui", "ui/record_detail/view.cpp",
             "void keep() {\n  ProductionArtifactPublishingFileSystem files;\n}\n", 2),
            ("transcription", "transcription/postrecording/p.cpp",
             "void publish(std::span<const DurableReplacement> r) { writeManyDataAtomically(r); }\n", 1),
            ("recording", "recording/session/internal/stop.cpp",
             "const ExclusiveFilePublisher publisher{fileSystem};\n", 1),
            ("services", "services/summaries/s.h",
             "struct S {\n  std::shared_ptr<ArtifactPublishingFileSystem> files;\n};\n", 2),
            ("app", "app/root/root_records.cpp",
             "auto path = writeTemporarySibling(bytes, destination);\n", 1),
            ("audio", "audio/mixing/w.cpp", "void f() { writeDataAtomically(a, b); }\n", 1),
        ]
        for area, path, text, line in planted:
            with self.subTest(area=area):
                tree = FakeTree(self)
                tree.write(path, text)
                self.assertFinds(tree.check(with_graph=False), f"{path}:{line}: {area} names ",
                                 "a writer of a record's folder")
                # Listed with its name, it passes; listed with another, not.
                name = next(word for word in ("writeDataAtomically", "ProductionArtifactPublishingFileSystem",
                                              "writeManyDataAtomically", "ExclusiveFilePublisher",
                                              "ArtifactPublishingFileSystem", "writeTemporarySibling")
                            if word in text)
                tree.write(exceptions, f"# moving\n{path}: {name}  # to go\n")
                result = tree.check(with_graph=False)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                tree.write(exceptions, f"{path}: writeDataAtomically, ExclusiveFilePublisher\n")
                self.assertEqual(tree.check(with_graph=False).returncode, 1)
        # records/ and core/ write, tests and their doubles may, comments and
        # strings do not count, and lower layers are not guarded.
        tree = FakeTree(self)
        for path, text in [
            ("records/edit/e.cpp", "void f() { writeDataAtomically(a, b); }\n"),
            ("core/durable_write.cpp", "void writeDataAtomically(std::string_view, const std::string&) {}\n"),
            ("presentation/record_detail/model_test.cpp", "void f() { writeDataAtomically(a, b); }\n"),
            ("ui/testing/fake.cpp", "ExclusiveFilePublisher publisher;\n"),
            ("services/p/s.h", '// not writeDataAtomically here\nconst char* s = "writeDataAtomically";\n'),
            ("platform/p/q.cpp", "void f() { writeDataAtomically(a, b); }\n"),
        ]:
            tree.write(path, text)
        result = tree.check(with_graph=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_an_exception_for_a_record_folder_write_that_is_gone_fails(self):
        tree = FakeTree(self)
        tree.write("transcription/core/t.cpp", '#include "transcription/core/t.h"\n')
        tree.write("tools/layers/record_folder_writers.txt",
                   "transcription/core/t.cpp: writeDataAtomically\nservices/gone.cpp: ExclusiveFilePublisher\n")
        self.assertFinds(tree.check(with_graph=False),
                         "transcription/core/t.cpp no longer names writeDataAtomically; remove it",
                         "lists services/gone.cpp, which does not exist")

    def test_planted_string_path_join_in_an_application_area_fails(self):
        listing = "tools/layers/string_path_users.txt"
        planted = [
            # (area, file, text, the line that joins)
            ("domain", "domain/paths/p.cpp", '#include "core/file_system.h"\nauto p = joinPath(root, "models");\n', 2),
            ("records", "records/files/f.cpp", "std::string f() {\n  return korvello::joinPath(a, b);\n}\n", 2),
            ("transcription", "transcription/core/t.cpp", "auto j = &joinPath;\n", 1),
            ("services", "services/summaries/s.h", "inline auto p() { return joinPath(a, b); }\n", 1),
            ("presentation", "presentation/m.cpp", "auto p = joinPath(a, b);\n", 1),
            ("ui", "ui/w.cpp", "\nauto p = joinPath(a, b);\n", 2),
            ("app", "app/root/root.cpp", "using korvello::joinPath;\n", 1),
        ]
        for area, path, text, line in planted:
            with self.subTest(area=area):
                tree = FakeTree(self)
                tree.write(path, text)
                self.assertFinds(tree.check(with_graph=False), f"{path}:{line}: {area} joins a path with joinPath")
                # Listed, it passes.
                tree.write(listing, f"# still on strings\n{path}  # for now\n")
                result = tree.check(with_graph=False)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # The layers below keep their string helpers, tests and their doubles
        # may join, and comments and strings do not count.
        tree = FakeTree(self)
        for path, text in [
            ("core/file_system.cpp", "std::string joinPath(std::string_view a, std::string_view b) { return {}; }\n"),
            ("platform/p/q.cpp", "auto p = joinPath(a, b);\n"),
            ("libs/sondrel/hub/h.cpp", "auto p = joinPath(a, b);\n"),
            ("records/r_test.cpp", "auto p = joinPath(a, b);\n"),
            ("app/testing/fixture.cpp", "auto p = joinPath(a, b);\n"),
            ("ui/w.cpp", '// not joinPath here\nconst char* s = "joinPath(a, b)";\n'),
        ]:
            tree.write(path, text)
        result = tree.check(with_graph=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_a_listed_string_path_user_that_no_longer_joins_fails(self):
        tree = FakeTree(self)
        tree.write("records/files/f.cpp", "auto p = joinPath(a, b);\n")
        tree.write("tools/layers/string_path_users.txt", "records/files/f.cpp\nrecords/r.cpp\nrecords/gone.cpp\n")
        result = tree.check(with_graph=False)
        self.assertFinds(result, "records/r.cpp no longer joins string paths; remove its line",
                         "lists records/gone.cpp, which does not exist")
        self.assertNotIn("records/files/f.cpp", result.stdout)

    def test_a_forward_declaration_reaches_only_lower_layers(self):
        types = {
            "ui/w.h": "#pragma once\nnamespace korvello {\nclass IndicatorController {};\n}\n",
            "recording/session/s.h": "#pragma once\nnamespace korvello {\nclass RecordingRun {};\n"
                                     "namespace store {\nstruct Context {};\n}\n}\n",
        }
        planted = [
            ("presentation/m.h", "namespace korvello {\nclass IndicatorController;\n}\n",
             "presentation/m.h:2: presentation declares IndicatorController, a type of ui, a higher layer"),
            ("records/r.h", "namespace korvello {\nnamespace store {\nstruct Context;\n}\n}\n",
             "records/r.h:3: records declares Context, a type of recording, a higher layer"),
        ]
        for path, text, fault in planted:
            with self.subTest(path=path):
                tree = FakeTree(self)
                for header, body in types.items():
                    tree.write(header, body)
                tree.write(path, text)
                self.assertFinds(tree.check(with_graph=False), fault)
        # Downwards, another namespace, or a type no header defines: no fault.
        tree = FakeTree(self)
        for header, body in types.items():
            tree.write(header, body)
        tree.write("app/root/a.cpp", "namespace korvello {\nclass IndicatorController;\nclass RecordingRun;\n}\n")
        tree.write("presentation/b.h", "namespace korvello {\nclass RecordingRun;\nclass Impl;\n}\n")
        tree.write("records/b.h", "namespace other {\nclass RecordingRun;\n}\n")
        result = tree.check(with_graph=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_planted_name_of_a_ui_type_in_the_presentation_layer_fails(self):
        # Named without a declaration of its own: the declaration came from
        # elsewhere, and no include shows the edge.
        tree = FakeTree(self)
        tree.write("ui/w.h", "#pragma once\nnamespace korvello {\nclass IndicatorController {};\n}\n")
        tree.write("presentation/testing/fake.h",
                   "#pragma once\n#include <memory>\nnamespace korvello {\n"
                   "struct Choices {\n  std::shared_ptr<IndicatorController> indicator;\n};\n}\n")
        tree.write("app/root/b.cpp", "std::shared_ptr<IndicatorController> kept;\n")
        result = tree.check(with_graph=False)
        self.assertFinds(result, "presentation/testing/fake.h:5: presentation names IndicatorController, a type of ui")
        self.assertNotIn("app/root/b.cpp", result.stdout)

    def test_planted_wrong_way_link_fails(self):
        graph = dict(GRAPH)
        folder, kind, links, handed_on, sources = graph["korvello_transcription_core"]
        graph["korvello_transcription_core"] = (folder, kind, links + ["korvello_root"], handed_on, sources)
        tree = FakeTree(self, graph=graph)
        tree.write("transcription/core/t.cpp", '#include "transcription/core/t.h"\n#include "app/root/root.h"\n')
        result = tree.check()
        self.assertFinds(result, "target korvello_transcription_core (transcription) links korvello_root (app)")
        self.assertNotIn("korvello_settings (", result.stdout)

    def test_planted_two_way_include_between_two_areas_of_the_middle_layer_fails(self):
        tree = FakeTree(self)
        tree.write("records/r.cpp", '#include "records/r.h"\n#include "audio/capture/c.h"\n')
        self.assertFinds(tree.check(), "records/r.cpp:2: records includes audio/capture/c.h",
                         "cycle: korvello_audio_capture, korvello_records")

    def test_planted_cycle_within_one_area_fails(self):
        # Same rank, so only the cycle gives it away.
        tree = FakeTree(self)
        tree.write("transcription/core/t.cpp", '#include "transcription/core/t.h"\n#include "transcription/audio/u.h"\n')
        tree.write("transcription/audio/u.h", "")
        self.assertFinds(tree.check(), "cycle: korvello_transcription_audio, korvello_transcription_core")

    def test_an_include_reaches_only_what_the_target_links_and_what_that_hands_on(self):
        cases = [
            # (file, include, what the check says, or None when it passes)
            ("ui/w.cpp", "domain/settings/s.h", None),  # records hands on settings
            ("ui/w.cpp", "platform/p/p.h", "a header of korvello_p, which korvello_ui does not link"),  # LINK_ONLY
            ("ui/w.cpp", "transcription/core/t.h",
             "a header of korvello_transcription_core, which korvello_ui does not link"),
            ("records/r.cpp", "records/testing/fixture.h",
             "a header of korvello_records_testing, which korvello_records does not link"),
        ]
        for path, include, fault in cases:
            with self.subTest(include=include):
                tree = FakeTree(self)
                tree.write(path, f'#include "{path[:-4]}.h"\n#include "{include}"\n')
                result = tree.check()
                if fault is None:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                else:
                    self.assertFinds(result, f"{path}:2: includes {include}, {fault}")

    def test_planted_link_nobody_uses_fails(self):
        graph = dict(GRAPH)
        folder, kind, links, handed_on, sources = graph["korvello_ui"]
        graph["korvello_ui"] = (folder, kind, links + ["korvello_transcription_core"], handed_on, sources)
        self.assertFinds(FakeTree(self, graph=graph).check(),
                         "target korvello_ui links korvello_transcription_core, whose headers none of its files include")

    def test_a_header_belongs_to_its_source_or_folder(self):
        # The tests include the testing target's header-only part and the
        # library's header; a library including its own headers is no use of
        # another target.
        tree = FakeTree(self)
        tree.write("records/testing/matchers.h", '#include "records/r.h"\n')
        tree.write("records/r_test.cpp", '#include "records/r.h"\n#include "records/testing/matchers.h"\n')
        tree.write("records/r2.h", "")
        tree.write("records/r.cpp", '#include "records/r.h"\n#include "records/r2.h"\n#include "core/a.h"\n')
        result = tree.check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_planted_twins_fail_and_overloads_and_declarations_pass(self):
        cases = [
            # (first header, second header, what the check says, or None)
            ("enum class Stage { a, b };", "enum class Stage { folder };", "type korvello::Stage"),
            ("struct Issue { int a; };", "class Issue final : public Base {\npublic:\n  int b;\n};",
             "type korvello::Issue"),
            ("using Clock = int;", "typedef long Clock;", "type korvello::Clock"),
            ("std::string f(std::string_view text);", "std::string_view f(std::string_view);",
             "function korvello::f(std::string_view)"),
            ("inline int g(const Foo& foo, int n = 3) { return n; }", "[[nodiscard]] int g(const Foo&, int);",
             "function korvello::g(const Foo &, int)"),
            ("std::string_view rawValue(Stage stage);", "std::string_view rawValue(Cause cause);", None),
            ("class Issue { };", "class Issue;\nstruct Stage;\nenum class Cause : int;", None),
            ("namespace detail { struct Issue {}; }", "struct Issue {};", None),
            ("struct A { void record(int); };", "struct B { void record(int); };", None),
            ("void h() {\n  struct Local {};\n}", "struct Local {};", None),
            ("template <> struct Hash<Issue> {};", "template <> struct Hash<Stage> {};", None),
            ("int h(int);\n// int k(int);\n", '/* int k(int); */ const char* s = "int k(int);";', None),
        ]
        for first, second, fault in cases:
            with self.subTest(first=first, second=second):
                tree = FakeTree(self)
                tree.write("feedback/one.h", f"#pragma once\nnamespace korvello {{\n{first}\n}}\n")
                tree.write("ui/two.h", f"#pragma once\nnamespace korvello {{\n{second}\n}}  // namespace korvello\n")
                result = tree.check(with_graph=False)
                if fault is None:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                else:
                    self.assertFinds(result, fault, "feedback/one.h:3", "ui/two.h:3")


if __name__ == "__main__":
    unittest.main()
