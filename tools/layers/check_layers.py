#!/usr/bin/env python3
"""Checks that dependencies point down the layers and that each type has one home.

Ranks, lowest first: core, platform, domain, libs, then the application areas
in their order (records; audio; model_resources and feedback;
transcription; recording; services), then
presentation (the window's models and controllers), then ui, then app. A
file may include headers of its own rank and lower ones; a target may link
targets of its own rank and lower ones. Nothing in presentation/ includes a
Qt header or links a Qt target: its tests run without Qt. Three folders are narrower:
libs/ may use only core, platform and libs, meeting_server/ only core,
platform and records/meeting_access_format, which itself uses only core.

A library split into targets has an order of its own (LIBRARY_PARTS): a file
of one of its folders may include headers of its own part and lower ones, a
target of one folder may link targets of its own part and lower ones. Its
tests and test doubles are one program over the whole library and may use any
of it; nothing else of it may use them.

With the target graph it also rejects, target by target:
  - a link to a target of a higher rank;
  - a cycle of targets, counting both includes and links (a test or testing
    target is a target of its own, made of the sources it holds);
  - an include of a header whose target the including target does not link,
    directly or through the PUBLIC/INTERFACE links of what it links;
  - a link to one of our targets whose headers no file of the linking target
    includes.
Without the graph it checks the includes' ranks alone.

The window's layers reach the areas below them through ports and values
only: no file of presentation/ or ui/ outside the tests and test doubles
includes a header of records, audio, model_resources, feedback,
transcription, recording or services named "*_controller.h" or
"*_coordinator.h". Those are the areas' workflows; the window asks them
through the ports the areas declare.

A header inside an internal/ folder, or named "*_internal.h", belongs to
its area: only files of the target folder that holds it (the nearest folder
with a CMakeLists.txt; its tests and test doubles too) may include it.

A record's folder is written by records/ alone: above records/, no file
outside the tests and test doubles names a durable writer of core or the
artifact seam (RECORD_FOLDER_WRITERS) unless tools/layers/record_folder_writers.txt
lists it with that name; a listed name a file no longer uses is a fault too.

The application's areas (domain, records up to ui, and app) speak one path
type, FileURL: outside the tests and test doubles, no file of theirs names
core's string joiner joinPath unless tools/layers/string_path_users.txt
lists it; a listed file that no longer names it is a fault too.

A forward declaration counts as a use: it may name only a type that a header
of its own rank or a lower one defines. And nothing in presentation/ names a
type that only ui/ defines, even through a declaration made elsewhere.

And in every header: a type (class, struct, union, enum, alias) or a
namespace-scope function defined or declared in two headers of one namespace.
Functions are twins when their names and parameter types agree; forward
declarations do not count.

Usage: check_layers.py <source-root> [<target-graph>]
The target graph is the file the build writes at configure time, one line per
target: "<target>\\t<folder>\\t<type>\\t<links>\\t<links handed on>\\t<sources>",
folder and sources relative to the root, lists separated by ';'.
Exits 1 and names every fault when there is one.
"""
import collections
import os
import re
import sys

# Rank of each folder; the longest matching prefix of a path decides.
RANKS = {
    "core": 10,
    "platform": 20,
    "domain": 30,
    "libs": 40,
    "records": 41,
    "audio": 42,
    "model_resources": 43,
    "feedback": 43,
    "transcription": 44,
    "recording": 45,
    "services": 46,
    "presentation": 48,
    "ui": 50,
    "app": 60,
}
# Folders whose allowed uses are a fixed list instead of "this rank and below".
NARROW = {
    "records/meeting_access_format": {"core"},
    "libs": {"core", "platform"},
    "meeting_server": {"core", "platform", "records/meeting_access_format"},
}
# How the narrow folders rank for those that use them; nobody uses the server.
NARROW_RANK = {"records/meeting_access_format": RANKS["records"], "libs": RANKS["libs"]}
# The libraries split into targets: the rank of each folder among the library's
# own, lowest first. Its other folders (and files at its top) rank above them
# all: its test doubles, and the library target that hands the parts on.
LIBRARY_PARTS = {
    "libs/sondrel": {
        "runtime": 1,
        "hub": 2,
        "audio": 3,
        "asr": 4, "diarization": 4, "engines": 4, "streaming": 4, "tts": 4, "vad": 4, "vocabulary": 4,
    },
}
# Not part of the application: benchmarks and tools may use anything.
UNCHECKED = {"bench", "build", "testdata", "tools", "docs", "setup", "cmake", ".deps", ".git", ".ci"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".in")
HEADER_SUFFIXES = (".h", ".hpp")

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def area_of(relative_path):
    """The folder that decides what a path may use, or None when unchecked."""
    path = relative_path.replace(os.sep, "/").strip("/")
    if not path or path.split("/")[0] in UNCHECKED:
        return None
    best = None
    for area in list(RANKS) + list(NARROW):
        if (path == area or path.startswith(area + "/")) and (best is None or len(area) > len(best)):
            best = area
    return best


def rank_of(area):
    return NARROW_RANK.get(area, RANKS.get(area))


def allowed(user, used):
    if user == used:
        return True
    if user in NARROW:
        return used in NARROW[user]
    if used == "meeting_server":  # a program of its own, used by nobody
        return False
    used_rank = rank_of(used)
    return used_rank is not None and used_rank <= rank_of(user)


TEST_FILE = re.compile(r"_test(_support|_fixture)?\.(cpp|c|h|hpp)$")


def part_of(path):
    """(library, part, rank) of a file or folder inside a library split into
    targets, or None. The part is the library's folder that holds the path, or
    the library itself for its top, its tests and its test doubles."""
    path = path.replace(os.sep, "/").strip("/")
    for library, parts in LIBRARY_PARTS.items():
        if path != library and not path.startswith(library + "/"):
            continue
        top = max(parts.values()) + 1
        folders = path[len(library) + 1:].split("/") if path != library else []
        if not folders or "testing" in folders or TEST_FILE.search(folders[-1]) or folders[0] not in parts:
            return library, library, top
        return library, f"{library}/{folders[0]}", parts[folders[0]]
    return None


def higher_part(user_path, used_path):
    """The used path's part when it ranks above the user's in one library, else None."""
    user, used = part_of(user_path), part_of(used_path)
    if user is None or used is None or user[0] != used[0] or used[2] <= user[2]:
        return None
    return used


def walk_sources(root):
    """Yields (relative path, full path) of every checked source file."""
    for folder, dirs, files in os.walk(root):
        relative_folder = os.path.relpath(folder, root)
        if relative_folder != "." and area_of(relative_folder) is None:
            dirs[:] = []
            continue
        dirs[:] = sorted(d for d in dirs if d != "node_modules")
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                relative = os.path.normpath(os.path.join(relative_folder, name)).replace(os.sep, "/")
                if area_of(relative) is not None:
                    yield relative, os.path.join(folder, name)


def read_includes(full_path):
    includes = []
    with open(full_path, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if match:
                includes.append((number, os.path.normpath(match.group(1)).replace(os.sep, "/")))
    return includes


QT_INCLUDE = re.compile(r"^\s*#\s*include\s*<(Q[A-Za-z]*|Qt[A-Za-z]*/[^>]*)>")
QT_FREE = ("presentation",)


def is_qt_free(relative_path):
    return any(relative_path == f or relative_path.startswith(f + "/") for f in QT_FREE)


def check_qt_free(files):
    faults = []
    for relative, full_path in files:
        if not is_qt_free(relative):
            continue
        with open(full_path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = QT_INCLUDE.match(line)
                if match:
                    faults.append(f"{relative}:{number}: includes <{match.group(1)}>, a Qt header, in a Qt-free layer")
    return faults


def check_qt_free_links(targets):
    return [f"target {name} ({target.folder}) links {link}, a Qt target, in a Qt-free layer"
            for name, target in sorted(targets.items()) if is_qt_free(target.folder)
            for link in target.links + target.handed_on if link.startswith("Qt")]


def check_include_ranks(includes_of):
    faults = []
    for relative, includes in includes_of.items():
        user = area_of(relative)
        for number, included in includes:
            used = area_of(included)
            if used is not None and not allowed(user, used):
                faults.append(f"{relative}:{number}: {user} includes {included} ({used}), a higher layer")
            elif (higher := higher_part(relative, included)) is not None:
                library, part, _ = higher
                faults.append(f"{relative}:{number}: {part_of(relative)[1]} includes {included} ({part}), "
                              f"a higher part of {library}")
    return faults


PORT_USERS = ("presentation", "ui")
WORKFLOW_AREAS = ("records", "audio", "model_resources", "feedback", "transcription", "recording", "services")
WORKFLOW_HEADER = re.compile(r"_(controller|coordinator)\.(h|hpp)$")


def is_test_code(relative_path):
    return "testing" in relative_path.split("/")[:-1] or TEST_FILE.search(relative_path) is not None


def check_ports_only(includes_of):
    faults = []
    for relative, includes in includes_of.items():
        user = relative.split("/")[0]
        if user not in PORT_USERS or is_test_code(relative):
            continue
        for number, included in includes:
            if included.split("/")[0] in WORKFLOW_AREAS and WORKFLOW_HEADER.search(included):
                faults.append(f"{relative}:{number}: {user} includes {included}, a workflow of a lower area; "
                              f"reach it through a port that area declares")
    return faults


# --- Writes into a record's folder --------------------------------------------

# A record's folder is written by records/ alone: the record edit and the
# publishers of records/ stage, sync and publish its files under the record's
# lease. Above records/, no file outside the tests and test doubles names one
# of core's durable writers or the artifact seam, which are how a file lands
# in a record's folder; it asks records/ instead.
RECORD_FOLDER_WRITERS = frozenset({
    "writeDataAtomically", "writeManyDataAtomically", "writeTemporarySibling", "ExclusiveFilePublisher",
    "ArtifactPublishingFileSystem", "ProductionArtifactPublishingFileSystem",
})
RECORD_FOLDER_GUARDED = ("audio", "model_resources", "feedback", "transcription", "recording", "services",
                         "presentation", "ui", "app")
# The files that still name a writer, with the names each may use, are listed
# in this file of the tree, one "<path>: <name>[, <name>...]" a line, with "#"
# comments. An entry that a file no longer needs is itself a fault, so the
# list only shrinks.
RECORD_FOLDER_WRITE_EXCEPTIONS = "tools/layers/record_folder_writers.txt"


def read_record_folder_write_exceptions(root):
    exceptions = {}
    path = os.path.join(root, RECORD_FOLDER_WRITE_EXCEPTIONS)
    if not os.path.isfile(path):
        return exceptions
    with open(path, encoding="utf-8") as listing:
        for line in listing:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            relative, _, names = line.partition(":")
            exceptions.setdefault(relative.strip(), set()).update(
                name.strip() for name in names.split(",") if name.strip())
    return exceptions


def check_record_folder_writes(files, exceptions):
    faults = []
    used = collections.defaultdict(set)
    for relative, full_path in files:
        if relative.split("/")[0] not in RECORD_FOLDER_GUARDED or is_test_code(relative):
            continue
        with open(full_path, encoding="utf-8", errors="replace") as source:
            tokens = tokenize(strip_code(source.read()))
        allowed_names = exceptions.get(relative, set())
        reported = set()
        for value, line in tokens:
            if value not in RECORD_FOLDER_WRITERS:
                continue
            used[relative].add(value)
            if value not in allowed_names and value not in reported:
                reported.add(value)
                faults.append(f"{relative}:{line}: {relative.split('/')[0]} names {value}, a writer of a "
                              f"record's folder; change a record through the record edit of records/")
    present = {relative for relative, _ in files}
    for relative, names in sorted(exceptions.items()):
        if relative not in present:
            faults.append(f"{RECORD_FOLDER_WRITE_EXCEPTIONS}: lists {relative}, which does not exist; "
                          f"remove its entry")
            continue
        for name in sorted(names - used[relative]):
            faults.append(f"{RECORD_FOLDER_WRITE_EXCEPTIONS}: {relative} no longer names {name}; "
                          f"remove it from its entry")
    return faults


# --- One path type in the application's areas ----------------------------------

# Above libs/, a path is a FileURL: derived with its operations and handed to
# a system call through fileSystemPath(). core/, platform/ and libs/ keep their
# string helpers; the areas' files still joining strings are listed, one path
# a line with "#" comments, and an entry whose file no longer needs it is a
# fault, so the list only shrinks.
STRING_PATH_JOINERS = frozenset({"joinPath"})
STRING_PATH_GUARDED = ("domain", "records", "audio", "model_resources", "feedback", "transcription", "recording",
                       "services", "presentation", "ui", "app")
STRING_PATH_EXCEPTIONS = "tools/layers/string_path_users.txt"


def read_string_path_exceptions(root):
    listed = set()
    path = os.path.join(root, STRING_PATH_EXCEPTIONS)
    if not os.path.isfile(path):
        return listed
    with open(path, encoding="utf-8") as listing:
        for line in listing:
            line = line.split("#", 1)[0].strip()
            if line:
                listed.add(line)
    return listed


def check_string_paths(files, exceptions):
    faults = []
    users = set()
    for relative, full_path in files:
        if relative.split("/")[0] not in STRING_PATH_GUARDED or is_test_code(relative):
            continue
        with open(full_path, encoding="utf-8", errors="replace") as source:
            tokens = tokenize(strip_code(source.read()))
        for value, line in tokens:
            if value not in STRING_PATH_JOINERS:
                continue
            if relative not in users and relative not in exceptions:
                faults.append(f"{relative}:{line}: {relative.split('/')[0]} joins a path with {value}; "
                              f"derive it from a FileURL (appending, deletingLastPathComponent)")
            users.add(relative)
    present = {relative for relative, _ in files}
    for relative in sorted(exceptions - users):
        if relative not in present:
            faults.append(f"{STRING_PATH_EXCEPTIONS}: lists {relative}, which does not exist; remove its line")
        else:
            faults.append(f"{STRING_PATH_EXCEPTIONS}: {relative} no longer joins string paths; remove its line")
    return faults


# --- One definition per type -------------------------------------------------

TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<string>"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*')
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<number>\d[\w.']*)
  | (?P<punct>::|->|\.\.\.|[^\sA-Za-z_0-9])
""", re.VERBOSE)
RAW_STRING = re.compile(r'R"([^(\s]*)\(.*?\)\1"', re.DOTALL)
BUILTIN_TYPE_WORDS = {"int", "char", "short", "long", "unsigned", "signed", "float", "double", "bool", "void",
                      "auto", "wchar_t", "char8_t", "char16_t", "char32_t", "const", "volatile"}
SPECIFIERS = {"inline", "static", "constexpr", "consteval", "constinit", "extern", "export", "friend", "virtual",
              "explicit", "typename"}
PAREN_WORDS = {"decltype", "alignas", "__attribute__", "noexcept", "__declspec", "requires"}


def strip_code(text):
    """The text without comments, preprocessor lines and string contents."""
    text = RAW_STRING.sub('""', text)
    out = []
    i = 0
    at_line_start = True
    while i < len(text):
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = len(text) if end < 0 else end
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            segment = text[i:len(text) if end < 0 else end + 2]
            out.append("\n" * segment.count("\n") or " ")
            i += len(segment)
            continue
        if at_line_start and c == "#":
            # A directive runs to the end of the line, with its continuations.
            while i < len(text) and text[i] != "\n":
                if text[i] == "\\" and i + 1 < len(text) and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        if c in "\"'":
            j = i + 1
            while j < len(text) and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append('""' if c == '"' else "''")
            i = j + 1
            continue
        if c == "\n":
            at_line_start = True
        elif not c.isspace():
            at_line_start = False
        out.append(c)
        i += 1
    return "".join(out)


def tokenize(text):
    tokens = []
    line = 1
    for match in TOKEN.finditer(text):
        kind = match.lastgroup
        value = match.group()
        if kind != "space":
            tokens.append((value, line))
        line += value.count("\n")
    return tokens


def skip_balanced(tokens, i, open_token, close_token):
    """Index past the group that opens at tokens[i]."""
    depth = 0
    while i < len(tokens):
        if tokens[i][0] == open_token:
            depth += 1
        elif tokens[i][0] == close_token:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def without_noise(statement):
    """The statement without template heads, attributes and specifiers."""
    out = []
    i = 0
    while i < len(statement):
        value = statement[i][0]
        if value == "template" and i + 1 < len(statement) and statement[i + 1][0] == "<":
            i = skip_balanced(statement, i + 1, "<", ">")
            continue
        if value == "[" and i + 1 < len(statement) and statement[i + 1][0] == "[":
            i = skip_balanced(statement, i, "[", "]")
            continue
        if value in ("alignas", "__attribute__", "__declspec") and i + 1 < len(statement) and statement[i + 1][0] == "(":
            i = skip_balanced(statement, i + 1, "(", ")")
            continue
        if value in SPECIFIERS:
            i += 1
            continue
        out.append(statement[i])
        i += 1
    return out


def name_with_arguments(statement, i):
    """The (possibly qualified, possibly specialized) name starting at i."""
    parts = []
    while i < len(statement):
        value = statement[i][0]
        if (re.match(r"[A-Za-z_]", value) and (not parts or parts[-1] == "::")) or value == "::":
            parts.append(value)
            i += 1
        elif value == "<" and parts:
            end = skip_balanced(statement, i, "<", ">")
            parts.append("".join(token[0] for token in statement[i:end]))
            i = end
        else:
            break
    return "".join(parts), i


def split_top_level(tokens):
    groups = [[]]
    depth = 0
    for token in tokens:
        value = token[0]
        if value in "(<[{":
            depth += 1
        elif value in ")>]}":
            depth -= 1
        if value == "," and depth == 0:
            groups.append([])
        else:
            groups[-1].append(value)
    return [group for group in groups if group]


def parameter_type(parameter):
    depth = 0
    for index, value in enumerate(parameter):
        if value in "(<[{":
            depth += 1
        elif value in ")>]}":
            depth -= 1
        elif value == "=" and depth == 0:
            parameter = parameter[:index]
            break
    while parameter and parameter[-1] == "]":  # an array's bound goes with the name
        start = len(parameter) - 1
        while start > 0 and parameter[start] != "[":
            start -= 1
        parameter = parameter[:start]
    if (len(parameter) >= 2 and re.match(r"[A-Za-z_]\w*$", parameter[-1]) and parameter[-1] not in BUILTIN_TYPE_WORDS
            and parameter[-2] != "::"):
        parameter = parameter[:-1]
    return re.sub(r"\s*::\s*", "::", " ".join(parameter))


def classify(statement, has_body):
    """('type' | 'function', name, signature) of a namespace-scope statement, or None."""
    tokens = without_noise(statement)
    if not tokens:
        return None
    first = tokens[0][0]
    if first in ("class", "struct", "union"):
        if not has_body:
            return None  # a forward declaration (or a variable of an elaborated type)
        name, _ = name_with_arguments(tokens, 1)
        return ("type", name, "") if name else None
    if first == "enum":
        if not has_body:
            return None
        i = 2 if len(tokens) > 1 and tokens[1][0] in ("class", "struct") else 1
        name, _ = name_with_arguments(tokens, i)
        return ("type", name, "") if name else None
    if first == "using":
        if len(tokens) > 2 and tokens[1][0] != "namespace" and tokens[2][0] == "=":
            return ("type", tokens[1][0], "")
        return None
    if first == "typedef":
        values = [token[0] for token in tokens]
        for index in range(len(values) - 2):
            if values[index] == "(" and values[index + 1] == "*":
                return ("type", values[index + 2], "")
        identifiers = [value for value in values if re.match(r"[A-Za-z_]\w*$", value)]
        return ("type", identifiers[-1], "") if identifiers else None
    if first in ("namespace", "static_assert", "concept", "asm"):
        return None
    # A function: an unqualified name right before the first top-level '(',
    # with a return type before it and no '=' (a variable's initializer).
    i = 0
    angle = 0
    while i < len(tokens):
        value = tokens[i][0]
        if value == "=" and angle == 0:
            return None
        if value == "operator":
            end = i + 1
            if end < len(tokens) and tokens[end][0] == "(":
                end += 2  # operator()
            while end < len(tokens) and tokens[end][0] != "(":
                end += 1
            name = "operator" + "".join(token[0] for token in tokens[i + 1:end])
            return function_entry(tokens, i, end, name)
        if value in PAREN_WORDS and i + 1 < len(tokens) and tokens[i + 1][0] == "(":
            i = skip_balanced(tokens, i + 1, "(", ")")
            continue
        if value == "<":
            angle += 1
        elif value == ">":
            angle -= 1
        elif value == "(" and angle == 0:
            if i == 0 or not re.match(r"[A-Za-z_]\w*$", tokens[i - 1][0]):
                return None
            return function_entry(tokens, i - 1, i, tokens[i - 1][0])
        i += 1
    return None


def function_entry(tokens, name_index, open_index, name):
    if name_index == 0 or (name_index > 0 and tokens[name_index - 1][0] == "::"):
        return None  # no return type (a macro call), or a member defined out of its class
    close = skip_balanced(tokens, open_index, "(", ")")
    parameters = [parameter_type(p) for p in split_top_level(tokens[open_index + 1:close - 1])]
    if parameters == ["void"]:
        parameters = []
    return ("function", name, "(" + ", ".join(parameters) + ")")


def declarations(text, forwards=False):
    """Yields (namespace, kind, name, signature, line) of a header's namespace-scope declarations;
    with `forwards`, also ("forward", name) for each forward declaration of a class, struct or union."""
    tokens = tokenize(strip_code(text))
    # Each scope: ("namespace", name) or ("body", None); extern "C" adds nothing.
    namespaces = []
    scopes = []
    statement = []
    skip_to_semicolon = False
    i = 0
    while i < len(tokens):
        value, line = tokens[i]
        in_body = any(kind == "body" for kind, _ in scopes)
        if in_body:
            if value == "{":
                scopes.append(("body", None))
            elif value == "}":
                scopes.pop()
            i += 1
            continue
        if value == "{":
            words = [token[0] for token in statement]
            if words and words[0] in ("namespace", "inline") and "namespace" in words[:2]:
                name = "".join(words[words.index("namespace") + 1:]) or None
                scopes.append(("namespace", name))
                namespaces.append(name)
            elif words[:1] == ["extern"] and len(words) == 2 and words[1].startswith('"'):
                scopes.append(("extern", None))
            else:
                entry = None if skip_to_semicolon else classify(statement, True)
                if entry:
                    yield (namespace_key(namespaces), entry[0], entry[1], entry[2], statement[0][1])
                # After a type's or an initializer's body comes the rest of its
                # statement; after a function's, the next declaration.
                skip_to_semicolon = not (entry and entry[0] == "function")
                scopes.append(("body", None))
            statement = []
        elif value == "}":
            if scopes:
                kind, _ = scopes.pop()
                if kind == "namespace":
                    namespaces.pop()
            statement = []
            skip_to_semicolon = False
        elif value == ";":
            if statement and not skip_to_semicolon:
                entry = classify(statement, False)
                if entry is None and forwards:
                    entry = forward_declaration(statement)
                if entry:
                    yield (namespace_key(namespaces), entry[0], entry[1], entry[2], statement[0][1])
            statement = []
            skip_to_semicolon = False
        elif not skip_to_semicolon:
            statement.append((value, line))
        i += 1


def forward_declaration(statement):
    """('forward', name, '') of `class Name;` (also `struct`, `union`, with attributes), or None."""
    tokens = without_noise(statement)
    values = [token[0] for token in tokens]
    if len(values) == 2 and values[0] in ("class", "struct", "union") and re.match(r"[A-Za-z_]\w*$", values[1]):
        return ("forward", values[1], "")
    return None


def namespace_key(namespaces):
    if any(name is None for name in namespaces):
        return None  # an anonymous namespace belongs to each including file alone
    return "::".join(namespaces)


def header_declarations(files):
    """The namespace-scope declarations of every header, forward ones included, parsed once."""
    parsed = {}
    for relative, full_path in files:
        if relative.endswith(HEADER_SUFFIXES):
            with open(full_path, encoding="utf-8", errors="replace") as header:
                parsed[relative] = list(declarations(header.read(), forwards=True))
    return parsed


def check_twins(parsed):
    seen = collections.defaultdict(list)
    for relative, entries in parsed.items():
        for namespace, kind, name, signature, line in entries:
            if namespace is None or kind == "forward":
                continue
            seen[(namespace, kind, name, signature)].append((relative, line))
    faults = []
    for (namespace, kind, name, signature), places in sorted(seen.items()):
        headers = sorted({path for path, _ in places})
        if len(headers) > 1:
            qualified = f"{namespace}::{name}" if namespace else name
            where = ", ".join(f"{path}:{line}" for path, line in places)
            faults.append(f"{kind} {qualified}{signature} is defined in two headers: {where}")
    return faults


# --- Names of higher layers ------------------------------------------------------

def type_homes(parsed):
    """The areas whose headers define each (namespace, name) type."""
    homes = collections.defaultdict(set)
    for relative, entries in parsed.items():
        for namespace, kind, name, _, _ in entries:
            if namespace is not None and kind == "type":
                homes[(namespace, name)].add(area_of(relative))
    return homes


FORWARD_CANDIDATE = re.compile(r"\b(?:class|struct|union)\s+([A-Za-z_]\w*)\s*;")


def check_forward_declarations(files, parsed, homes):
    """A forward declaration reaches a type as an include would: only one of
    this layer or a lower one."""
    faults = []
    home_names = {name for _, name in homes}
    for relative, full_path in files:
        user = area_of(relative)
        entries = parsed.get(relative)
        if entries is None:
            # A source file is parsed only when it may declare a type some header defines.
            with open(full_path, encoding="utf-8", errors="replace") as source:
                text = source.read()
            if not any(name in home_names for name in FORWARD_CANDIDATE.findall(text)):
                continue
            entries = declarations(text, forwards=True)
        for namespace, kind, name, _, line in entries:
            if kind != "forward" or namespace is None:
                continue
            used = homes.get((namespace, name))
            if used and not any(allowed(user, area) for area in used):
                where = ", ".join(sorted(used))
                faults.append(f"{relative}:{line}: {user} declares {name}, a type of {where}, a higher layer")
    return faults


NAMED_LAYERS = (("presentation", "ui"),)  # (user, layer whose types it may not name)


def check_named_types(files, homes):
    """Nothing in presentation/ names a type that only ui/ defines, not even
    through a declaration made elsewhere."""
    faults = []
    for user, higher in NAMED_LAYERS:
        names = {name for (namespace, name), areas in homes.items() if areas == {higher}}
        for relative, full_path in files:
            if area_of(relative) != user:
                continue
            with open(full_path, encoding="utf-8", errors="replace") as source:
                tokens = tokenize(strip_code(source.read()))
            reported = set()
            for value, line in tokens:
                if value in names and value not in reported:
                    reported.add(value)
                    faults.append(f"{relative}:{line}: {user} names {value}, a type of {higher}")
    return faults


# --- Internal headers -------------------------------------------------------------

def is_internal_header(path):
    parts = path.split("/")
    stem, suffix = os.path.splitext(parts[-1])
    return suffix in HEADER_SUFFIXES and ("internal" in parts[:-1] or stem.endswith("_internal"))


def owning_folder(root, path):
    """The folder of the target that holds a path: the nearest folder at or
    above it with a CMakeLists.txt, else the path's own folder (the folder
    that holds an internal/ folder, for a header inside it)."""
    parts = path.split("/")[:-1]
    if "internal" in parts:
        parts = parts[:parts.index("internal")]
    own = "/".join(parts)
    while parts:
        if os.path.isfile(os.path.join(root, *parts, "CMakeLists.txt")):
            return "/".join(parts)
        parts = parts[:-1]
    return own


def check_internal_includes(root, includes_of):
    """A header inside an internal/ folder or named *_internal.h is its area's
    own: only files of the same target folder (its tests included) include it."""
    faults = []
    for relative, includes in includes_of.items():
        for number, included in includes:
            if not is_internal_header(included) or area_of(included) is None:
                continue
            owner = owning_folder(root, included)
            if owning_folder(root, relative) != owner:
                faults.append(f"{relative}:{number}: includes {included}, an internal header of {owner}")
    return faults


# --- The target graph ----------------------------------------------------------

GENERATOR = re.compile(r"^\$<LINK_ONLY:(.*)>$")


class Target:
    def __init__(self, name, folder, kind, links, handed_on, sources):
        self.name = name
        self.folder = folder
        self.kind = kind
        self.links = links
        self.handed_on = handed_on
        self.sources = sources


def read_graph(graph_path):
    """Our targets by name. Object libraries (precompiled headers, compile
    checks of sources that a library also holds) are left out; a link to an
    object library that compiles the very sources of a library (a sanitized
    copy of it) counts as a link to that library."""
    targets = {}
    objects = {}
    split = lambda text: [item for item in text.split(";") if item]
    normalized = lambda text: [os.path.normpath(s).replace(os.sep, "/") for s in split(text)]
    with open(graph_path, encoding="utf-8") as graph:
        for line in graph:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 2 or not fields[0]:
                continue
            fields += [""] * (6 - len(fields))
            if fields[2] == "OBJECT_LIBRARY":
                objects[fields[0]] = sorted(normalized(fields[5]))
                continue
            # A private link of a static library reaches its users' link line
            # only: it hands on no headers.
            handed_on = [item for item in split(fields[4]) if not GENERATOR.match(item)]
            targets[fields[0]] = Target(fields[0], fields[1], fields[2], split(fields[3]), handed_on,
                                        normalized(fields[5]))
    by_sources = {tuple(sorted(t.sources)): name for name, t in targets.items() if t.sources}
    copies = {name: by_sources[tuple(sources)] for name, sources in objects.items()
              if sources and tuple(sources) in by_sources}
    for target in targets.values():
        target.links = [copies.get(link, link) for link in target.links]
        target.handed_on = [copies.get(link, link) for link in target.handed_on]
    return targets


def is_library(target):
    return not target.name.endswith(("_tests", "_testing")) and target.kind != "EXECUTABLE"


class FileMap:
    """Maps files to targets: sources exactly, headers by their source or folder."""

    def __init__(self, targets):
        self.targets = targets
        self.by_source = {}
        self.by_folder = collections.defaultdict(list)
        for target in targets.values():
            for source in target.sources:
                self.by_source[source] = target.name
                self.by_folder[os.path.dirname(source)].append(target.name)

    def target_of(self, path):
        if path in self.by_source:
            return self.by_source[path]
        stem, suffix = os.path.splitext(path)
        if suffix not in HEADER_SUFFIXES:
            return None
        for source_suffix in (".cpp", ".c"):
            if stem + source_suffix in self.by_source:
                return self.by_source[stem + source_suffix]
        folder = os.path.dirname(path)
        parts = path.split("/")
        if os.path.basename(stem).endswith(("_test", "_test_support", "_test_fixture")):
            return self.nearest(folder, lambda t: t.name.endswith("_tests"))
        if "testing" in parts[:-1]:
            found = self.nearest(folder, lambda t: t.name.endswith("_testing"))
            if found:
                return found
        return self.nearest(folder, is_library) or self.nearest(folder, lambda t: True)

    def nearest(self, folder, wanted):
        """The wanted target owning the closest folder at or above this one."""
        while True:
            here = [name for name in self.by_folder.get(folder, []) if wanted(self.targets[name])]
            if not here:
                here = [t.name for t in self.targets.values() if t.folder == folder and wanted(t)]
            if here:
                counts = collections.Counter(here)
                return max(sorted(counts), key=lambda name: counts[name])
            if not folder:
                return None
            folder = os.path.dirname(folder)


def visible_targets(targets, name):
    """Targets whose headers a target may include: itself, what it links and what those hand on."""
    seen = {name}
    pending = [link for link in targets[name].links if link in targets]
    while pending:
        current = pending.pop()
        if current in seen:
            continue
        seen.add(current)
        pending.extend(link for link in targets[current].handed_on if link in targets)
    return seen


def strongly_connected(nodes, edges):
    """Tarjan's components of more than one node."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    components = []
    counter = [0]

    def visit(root):
        # Iterative, so that a long chain does not hit the recursion limit.
        work = [(root, iter(sorted(edges.get(root, ()))))]
        index[root] = low[root] = counter[0]
        counter[0] += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    components.append(sorted(component))

    for node in sorted(nodes):
        if node not in index:
            visit(node)
    return components


def check_targets(targets, includes_of):
    faults = []
    files = FileMap(targets)

    for target in targets.values():
        user = area_of(target.folder)
        if user is None:
            continue
        for link in target.links:
            if link not in targets:
                continue  # a system library or an imported target
            used = area_of(targets[link].folder)
            if used is not None and not allowed(user, used):
                faults.append(f"target {target.name} ({user}) links {link} ({used}), a higher layer")
            elif (higher := higher_part(target.folder, targets[link].folder)) is not None:
                library, part, _ = higher
                faults.append(f"target {target.name} ({part_of(target.folder)[1]}) links {link} ({part}), "
                              f"a higher part of {library}")

    # Which targets each target's files include, and where.
    files_of = collections.defaultdict(list)
    for path in includes_of:
        owner = files.target_of(path)
        if owner is not None:
            files_of[owner].append(path)
    included = collections.defaultdict(dict)  # target -> included target -> first place
    for owner, paths in files_of.items():
        for path in sorted(paths):
            for number, header in includes_of[path]:
                used = files.target_of(header) if header in includes_of else None
                if used is not None and used != owner and used not in included[owner]:
                    included[owner][used] = f"{path}:{number}: includes {header}"

    # A target that holds no file of ours (a wrapper of a system library, a
    # library folder that only hosts tests) is left to the build.
    has_files = {name for name, paths in files_of.items() if paths}
    for name in sorted(targets):
        target = targets[name]
        if area_of(target.folder) is None or name not in has_files:
            continue
        visible = visible_targets(targets, name)
        for used, place in sorted(included[name].items()):
            if used not in visible:
                faults.append(f"{place}, a header of {used}, which {name} does not link")
        for link in target.links:
            if (link in has_files and link not in included[name] and area_of(targets[link].folder) is not None):
                faults.append(f"target {name} links {link}, whose headers none of its files include")

    edges = collections.defaultdict(set)
    for name, target in targets.items():
        edges[name].update(link for link in target.links if link in targets)
        edges[name].update(included[name])
    for component in strongly_connected(targets, edges):
        faults.append("targets use each other in a cycle: " + ", ".join(component))
    return faults


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        print("usage: check_layers.py <source-root> [<target-graph>]", file=sys.stderr)
        return 2
    root = argv[1]
    files = list(walk_sources(root))
    includes_of = {relative: read_includes(full_path) for relative, full_path in files}
    faults = check_include_ranks(includes_of)
    parsed = header_declarations(files)
    faults += check_twins(parsed)
    faults += check_qt_free(files)
    faults += check_ports_only(includes_of)
    faults += check_internal_includes(root, includes_of)
    faults += check_record_folder_writes(files, read_record_folder_write_exceptions(root))
    faults += check_string_paths(files, read_string_path_exceptions(root))
    homes = type_homes(parsed)
    faults += check_forward_declarations(files, parsed, homes)
    faults += check_named_types(files, homes)
    if len(argv) == 3:
        graph = read_graph(argv[2])
        faults += check_targets(graph, includes_of)
        faults += check_qt_free_links(graph)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} faults in the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
