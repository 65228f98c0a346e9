#!/usr/bin/env python3
"""Checks that the guide quotes its examples as they are.

Every code block of the guide that follows a line "<!-- guide:NAME -->" must
be, line for line, the region of the examples' sources between the lines
"// [guide:NAME]" and "// [/guide:NAME]" (the marker lines left out), and
every region of the sources must be quoted once. A name marks one region in
all the sources together. Usage:

    check_guide.py GUIDE.md EXAMPLES.cpp [MORE.cpp ...]   (exit status 1 on a difference)
    check_guide.py --self-test GUIDE.md EXAMPLES.cpp [MORE.cpp ...]

--self-test also checks that a changed line, a missing block, an unknown name
and a region that two sources mark are each found.
"""
import re
import sys

BLOCK_MARK = re.compile(r"^<!-- guide:([a-z0-9-]+) -->$")
START = re.compile(r"^\s*// \[guide:([a-z0-9-]+)\]$")
END = re.compile(r"^\s*// \[/guide:([a-z0-9-]+)\]$")


def regions(source_lines, label="source"):
    found, errors, name, body = {}, [], None, []
    for number, line in enumerate(source_lines, 1):
        start, end = START.match(line), END.match(line)
        if start:
            if name:
                errors.append(f"{label} line {number}: region {start.group(1)} starts inside {name}")
            name, body = start.group(1), []
        elif end:
            if end.group(1) != name:
                errors.append(f"{label} line {number}: end of {end.group(1)} outside its region")
            elif name in found:
                errors.append(f"{label} line {number}: region {name} twice")
            else:
                found[name] = body
            name = None
        elif name:
            body.append(line)
    if name:
        errors.append(f"{label}: region {name} never ends")
    return found, errors


def all_regions(sources):
    """The regions of several sources, each a (label, lines) pair: a name
    that two sources mark is an error, reported with both labels."""
    found, where, errors = {}, {}, []
    for label, lines in sources:
        regions_of_one, errors_of_one = regions(lines, label)
        errors += errors_of_one
        for name, body in regions_of_one.items():
            if name in found:
                errors.append(f"region {name} in {where[name]} and in {label}")
                continue
            found[name], where[name] = body, label
    return found, errors


def blocks(guide_lines):
    found, errors, i = {}, [], 0
    while i < len(guide_lines):
        mark = BLOCK_MARK.match(guide_lines[i])
        i += 1
        if not mark:
            continue
        name = mark.group(1)
        if i >= len(guide_lines) or not guide_lines[i].startswith("```"):
            errors.append(f"guide line {i}: {name}: no code block right after the marker")
            continue
        end = i + 1
        while end < len(guide_lines) and guide_lines[end] != "```":
            end += 1
        if end == len(guide_lines):
            errors.append(f"guide line {i + 1}: {name}: the code block never ends")
        if name in found:
            errors.append(f"guide line {i}: {name} quoted twice")
        found[name] = guide_lines[i + 1:end]
        i = end + 1
    return found, errors


def differences(guide_lines, sources):
    quoted, errors = blocks(guide_lines)
    source, source_errors = all_regions(sources)
    errors += source_errors
    if not source:
        errors.append("source: no regions")
    for name in sorted(set(quoted) | set(source)):
        if name not in source:
            errors.append(f"guide quotes {name}, which the source does not mark")
        elif name not in quoted:
            errors.append(f"source region {name} is not quoted in the guide")
        elif quoted[name] != source[name]:
            for n, (a, b) in enumerate(zip(quoted[name] + [None] * len(source[name]),
                                           source[name] + [None] * len(quoted[name])), 1):
                if a != b:
                    errors.append(f"{name}, line {n}: guide {a!r}, source {b!r}")
                    break
    return errors


def self_test(guide_lines, sources):
    problems = []
    if differences(guide_lines, sources):
        problems.append("the guide and source given differ")
    code_lines = [n for n, line in enumerate(guide_lines)
                  if n > 0 and guide_lines[n - 1].startswith("```") and BLOCK_MARK.match(guide_lines[n - 2] if n > 1 else "")]
    if not code_lines:
        return ["the guide has no quoted block"]
    changed = list(guide_lines)
    changed[code_lines[0]] += " "
    if not differences(changed, sources):
        problems.append("a changed line is not found")
    first_mark = next(n for n, line in enumerate(guide_lines) if BLOCK_MARK.match(line))
    dropped = guide_lines[:first_mark] + guide_lines[first_mark + 1:]
    if not differences(dropped, sources):
        problems.append("a block that is not quoted is not found")
    unknown = guide_lines + ["<!-- guide:no-such-region -->", "```cpp", "```"]
    if not differences(unknown, sources):
        problems.append("an unknown name is not found")
    # The first region of the first source marked again, word for word, in a
    # source of its own: the guide still quotes it as it stands.
    label, lines = sources[0]
    first, _ = regions(lines, label)
    if first:
        name, body = next(iter(first.items()))
        twice = sources + [("copy.cpp", [f"// [guide:{name}]"] + body + [f"// [/guide:{name}]"])]
        if not any(f"region {name} in {label} and in copy.cpp" in e for e in differences(guide_lines, twice)):
            problems.append("a region that two sources mark is not found")
    return problems


def main(argv):
    test = argv[1:2] == ["--self-test"]
    args = argv[2:] if test else argv[1:]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(args[0], encoding="utf-8") as f:
        guide_lines = f.read().splitlines()
    sources = []
    for path in args[1:]:
        with open(path, encoding="utf-8") as f:
            sources.append((path, f.read().splitlines()))
    errors = self_test(guide_lines, sources) if test else differences(guide_lines, sources)
    for e in errors:
        print(f"check_guide: {e}", file=sys.stderr)
    if not errors:
        print("check_guide: every example is quoted as it stands" if not test else "check_guide: self-test passed")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
