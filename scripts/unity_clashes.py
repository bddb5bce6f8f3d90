#!/usr/bin/env python3
"""Finds file-local names that two sources of one unity batch both define, without compiling.

A quick look before a build with KZ_UNITY or KZ_UNITY_TESTS (cmake/KzUnity.cmake): it reads the
batches cmake/KzUnity.cmake wrote in a configured build tree (<tree>/**/Unity/unity_*.cxx), the libraries' and
the test executables', and, in each source of a batch, the names it declares at namespace scope
with internal linkage (in an unnamed namespace, static, or a namespace-scope constant), the names
its using-declarations bring in, and the macros it defines and leaves defined. Two sources of one
batch clash on a name both declare, unless both declare it alike in a way C++ allows twice: an
alias of the same type, a using-declaration of the same name, or functions whose parameters
differ (overloads, such as the PrintTo of each test file's case type). A macro that one source
leaves defined clashes with every later source of its batch that holds its name. Each clash is
printed with its sources; the last lines list the sources to name in KZ_UNITY_ALONE (all but the
first of each clash), or to give the name another one. It reads C++ roughly, so the compiler
stays the judge: a clash it misses fails the build with "redefinition of ...".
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
# Words of a parameter that are part of its type even when they come last ("unsigned int").
TYPE_WORDS = set("int long short char double float bool unsigned signed auto".split())


def strip_literals(text):
    """The source without comments and string and character contents."""
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\])*"', '""', text)
    return re.sub(r"'(\\.|[^'\\])*'", "''", text)


def strip(text):
    """The source without comments, string and character contents, and preprocessor lines."""
    return re.sub(r"^\s*#[^\n]*", "", strip_literals(text), flags=re.M)


def macros_left_defined(text):
    """The macros a source defines and does not undefine after (they reach the next sources)."""
    text = re.sub(r"\\\n", " ", strip_literals(text))
    defined = set()
    for directive, name in re.findall(r"^\s*#\s*(define|undef)\s+(\w+)", text, flags=re.M):
        if directive == "define":
            defined.add(name)
        else:
            defined.discard(name)
    return defined


def parameter_types(parameters):
    """A function's parameter list as its types alone: "(const Bytes& b, int n = 1)" gives
    "const Bytes&,int", so that two declarations of one signature compare equal."""
    pieces, depth, piece = [], 0, ""
    for char in parameters:
        depth += char in "<([{"
        depth -= char in ">)]}"
        if char == "," and depth == 0:
            pieces.append(piece)
            piece = ""
        else:
            piece += char
    pieces.append(piece)
    types = []
    for piece in pieces:
        piece = re.sub(r"\s+", " ", piece.split("=")[0]).strip()
        piece = re.sub(r"\s*([&*<>,:])\s*", r"\1", piece)
        match = re.match(r"(.*[\w&*>]) ?\b(\w+)$", piece)
        if match and match.group(2) not in TYPE_WORDS:
            piece = match.group(1)
        types.append(piece.strip())
    return ",".join(types)


def add_declared(statement, in_unnamed, names):
    """Adds the name `statement` declares, when it has internal linkage, to `names` (name: how
    it is declared, see allowed_twice)."""
    statement = re.sub(r"\s+", " ", statement).strip()
    if re.match(r"using ([\w:]+::)(\w+)$", statement):  # brings a name in, file-local or not
        names[statement.split("::")[-1]].add("using " + statement[6:])
        return
    internal = in_unnamed or re.match(r"(inline )?(static|constexpr|const) ", statement)
    # A leading const gives an object internal linkage, not a function: there it belongs to the
    # return type ("const char* Name();" declares a function of another source).
    only_const = not in_unnamed and re.match(r"(inline )?const ", statement)
    if not statement or not internal:
        return
    statement = re.sub(r"^template ?<[^>]*>", "", statement).strip()
    if re.match(r"[A-Z][A-Z0-9_]*\(", statement):
        return  # a macro's use (TEST, TEST_F, INSTANTIATE_TEST_SUITE_P): declares nothing here
    match = re.match(r"using (\w+) ?= ?(.*)", statement)
    if match:
        names[match.group(1)].add("alias " + match.group(2).replace(" ", ""))
        return
    match = re.match(r"(?:struct|class|enum class|enum|union) (\w+)", statement)
    if match:
        names[match.group(1)].add("type")
        return
    match = re.search(r"(::)?(\w+) ?(\(|=|\[|$)", statement)
    if match and not match.group(1) and match.group(2) not in KEYWORDS:
        # A qualified name (Class::Member) defines nothing new.
        if match.group(3) == "(":
            if only_const:
                return
            parameters = statement[match.end():]
            depth, end = 1, 0
            while end < len(parameters) and depth:
                depth += parameters[end] == "("
                depth -= parameters[end] == ")"
                end += 1
            names[match.group(2)].add("function " + parameter_types(parameters[:end - 1]))
        else:
            names[match.group(2)].add("object")


def allowed_twice(declared):
    """Whether two sources may both declare a name, given how each declares it (the list of
    add_declared's sets): aliases of one type or using-declarations of one name, or functions
    that are all overloads of each other."""
    kinds = [how for each in declared for how in each]
    if all(how.startswith("alias ") or how.startswith("using ") for how in kinds):
        return len(set(kinds)) == 1
    if all(how.startswith("function ") for how in kinds):
        return len(set(kinds)) == len(kinds)
    return False


def file_local_names(path):
    """The names a source declares at namespace scope with internal linkage, and those its
    using-declarations bring in: {name: how it is declared (add_declared)}."""
    with open(path, errors="replace") as source:
        text = strip(source.read())
    names = collections.defaultdict(set)
    scopes = []  # "unnamed", "namespace" or "other" (a class, a function, an initialiser)
    statement = ""
    parentheses = 0  # open in the statement: a brace there is a braced value inside a call or
    # a macro's arguments (INSTANTIATE_TEST_SUITE_P(..., Values(Case{...}, Case{...}))), which
    # neither starts nor ends a declaration
    for token in re.split(r"([{};])", text):
        at_namespace_scope = "other" not in scopes
        if token in "{}" and token and parentheses > 0:
            if token == "{":
                scopes.append("other")
            elif scopes:
                scopes.pop()
            statement += token
        elif token == "{":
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
            parentheses += token.count("(") - token.count(")")
    return names


def read_source(path):
    """What a source brings into its batch: its file-local names (file_local_names), the macros
    it leaves defined, and the words of its code (where a macro of an earlier source could
    land)."""
    with open(path, errors="replace") as source:
        text = source.read()
    return file_local_names(path), macros_left_defined(text), set(re.findall(r"\w+", strip(text)))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: unity_clashes.py <build tree>")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__))) + "/"
    read = {}
    clashes = 0
    alone = set()
    for batch in sorted(glob.glob(sys.argv[1] + "/**/Unity/unity_*.cxx", recursive=True)):
        with open(batch) as unity:
            # Members are included by paths relative to the batch's folder.
            sources = [os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(batch)), s))
                       for s in re.findall(r'#include "([^"]+)"', unity.read())]
        target = batch.split("/CMakeFiles/")[1].split("/Unity")[0]
        found = []  # (name, the sources that clash on it)
        declared_in = collections.defaultdict(list)
        macros = {}  # a macro left defined: the source that defines it
        for source in sources:
            if source not in read:
                read[source] = read_source(source)
            names, defined, words = read[source]
            relative = source.replace(root, "")
            for macro in sorted(words & set(macros)):
                found.append(("macro " + macro, [macros[macro], relative]))
            for macro in defined:
                macros.setdefault(macro, relative)
            for name, how in names.items():
                declared_in[name].append((relative, how))
        for name, where in sorted(declared_in.items()):
            if len(where) > 1 and not allowed_twice([how for _, how in where]):
                found.append((name, [relative for relative, _ in where]))
        for name, where in found:
            clashes += 1
            alone.update(where[1:])
            print(target, name, " ".join(where))
    print("clashes:", clashes)
    for source in sorted(alone):
        print("alone:", source)
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main())
