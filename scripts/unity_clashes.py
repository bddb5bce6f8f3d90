#!/usr/bin/env python3
"""Finds file-local names that two sources of one unity batch both define, without compiling.

A quick look before a build with KZ_UNITY (cmake/KzUnity.cmake): it reads the batches CMake
wrote in a configured build tree (<tree>/**/Unity/unity_*.cxx) and, in each source of a batch,
the names it defines at namespace scope with internal linkage (in an unnamed namespace, static,
or a namespace-scope constant). A name two sources of one batch define is printed with the
sources; the last lines list the sources to name in KZ_UNITY_ALONE (all but the first of each
clash). It reads C++ roughly, so the compiler stays the judge: a clash it misses fails the build
with "redefinition of ...".
    scripts/unity_clashes.py build
"""
import collections
import glob
import os
import re
import sys

# Words that a declaration's name is never.
KEYWORDS = set("if for while switch return sizeof alignof decltype static_assert operator "
               "namespace template noexcept const constexpr static inline".split())


def strip(text):
    """The source without comments, string and character contents, and preprocessor lines."""
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\])*"', '""', text)
    text = re.sub(r"'(\\.|[^'\\])*'", "''", text)
    return re.sub(r"^\s*#[^\n]*", "", text, flags=re.M)


def add_declared(statement, in_unnamed, names):
    """Adds the name `statement` declares, when it has internal linkage."""
    statement = re.sub(r"\s+", " ", statement).strip()
    internal = in_unnamed or re.match(r"(inline )?(static|constexpr|const) ", statement)
    if not statement or not internal:
        return
    statement = re.sub(r"^template ?<[^>]*>", "", statement).strip()
    match = (re.match(r"(?:struct|class|enum class|enum|union) (\w+)", statement) or
             re.match(r"using (\w+) ?=", statement))
    if match:
        names.add(match.group(1))
        return
    match = re.search(r"(::)?(\w+) ?(?:\(|=|\[|$)", statement)
    if match and not match.group(1) and match.group(2) not in KEYWORDS:
        names.add(match.group(2))  # a qualified name (Class::Member) defines nothing new


def file_local_names(path):
    """The names a source defines at namespace scope with internal linkage."""
    with open(path, errors="replace") as source:
        text = strip(source.read())
    names = set()
    scopes = []  # "unnamed", "namespace" or "other" (a class, a function, an initialiser)
    statement = ""
    for token in re.split(r"([{};])", text):
        at_namespace_scope = "other" not in scopes
        if token == "{":
            head = statement.strip()
            if re.search(r"\bnamespace$", head):
                scopes.append("unnamed")
            elif re.search(r"\bnamespace\s+[\w:]+$", head) or head.startswith('extern ""'):
                scopes.append("namespace")
            else:
                if at_namespace_scope:
                    add_declared(head, "unnamed" in scopes, names)
                scopes.append("other")
            statement = ""
        elif token == "}":
            if scopes:
                scopes.pop()
            statement = ""
        elif token == ";":
            if at_namespace_scope:
                add_declared(statement, "unnamed" in scopes, names)
            statement = ""
        else:
            statement += token
    return names


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: unity_clashes.py <build tree>")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__))) + "/"
    names_of = {}
    clashes = 0
    alone = set()
    for batch in sorted(glob.glob(sys.argv[1] + "/**/Unity/unity_*.cxx", recursive=True)):
        with open(batch) as unity:
            sources = re.findall(r'#include "([^"]+)"', unity.read())
        defined_in = collections.defaultdict(list)
        for source in sources:
            if source not in names_of:
                names_of[source] = file_local_names(source)
            for name in names_of[source]:
                defined_in[name].append(source.replace(root, ""))
        target = batch.split("/CMakeFiles/")[1].split("/Unity")[0]
        for name, where in sorted(defined_in.items()):
            if len(where) > 1:
                clashes += 1
                alone.update(where[1:])
                print(target, name, " ".join(where))
    print("clashes:", clashes)
    for source in sorted(alone):
        print("alone:", source)
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main())
