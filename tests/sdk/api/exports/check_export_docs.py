#!/usr/bin/env python3
"""Checks that the public header documents every exported function.

Each declaration between "// BEGIN exported functions" and "// END exported
functions" must follow its own comment block, which begins with the
function's name and holds:
  - a line "NAME: ..." for each parameter but the card index (documented once
    at the top of the header), and no such line for a parameter it does not have;
  - lines beginning "Returns:", "Needs:" and "Modes:";
and every record a parameter points to is defined in the public headers: a
parameter of a record type, and a "void*" parameter that is not a handle
(h..., ph..., pp...), whose line must name the record it points to (or begin
"bytes" for a plain byte list). Usage:

    check_export_docs.py HEADER TYPES_HEADER [MORE_HEADERS]   (exit status 1 on a gap)
    check_export_docs.py --self-test HEADER TYPES_HEADER [MORE_HEADERS]

MORE_HEADERS: other public headers, every declaration of which is checked
the same way (their blocks may begin with the full exported name).

--self-test also checks that a missing parameter line, a missing "Needs:"
line, a block of another function, an unknown parameter and a record that is
not public are each found.
"""
import re
import sys

DECL = re.compile(r"QM4400RUZPLAY_API\s+(?:int|uint32_t)\s+Norvane_Qm4400ruzplay_(\w+)\s*\(([^)]*)\)\s*;", re.S)
RECORD = re.compile(r"typedef\s+struct\s+(\w+)\s*\{")
BASIC = {"void", "int", "double", "char", "wchar_t", "unsigned", "uint32_t", "int32_t", "int64_t", "uint64_t",
         "uint16_t", "uint8_t", "const"}
FIELDS = ("Returns:", "Needs:", "Modes:")


def params(text):
    out = []
    for part in text.split(","):
        part = " ".join(part.split())
        if not part or part == "void":
            continue
        m = re.match(r"(.*?)(\w+)$", part)
        out.append((m.group(1).strip(), m.group(2)))
    return out


def block_before(text, start):
    """The comment block that ends right before 'start', or None."""
    before = text[:start].rstrip()
    if not before.endswith("*/"):
        return None
    open_at = before.rfind("/*")
    return before[open_at + 2:-2] if open_at >= 0 else None


def check(header, types, more=()):
    errors = []
    records = set(RECORD.findall(types)) | set(RECORD.findall(header))
    m = re.search(r"// BEGIN exported functions\n(.*?)// END exported functions", header, re.S)
    if not m:
        return ["the header has no exported-functions markers"]
    count = 0
    for region in [m.group(1)] + list(more):
      for decl in DECL.finditer(region):
          count += 1
          name, ps = decl.group(1), params(decl.group(2))
          block = block_before(region, decl.start())
          if block is None or not block.split() or block.split()[0] not in (name, "Norvane_Qm4400ruzplay_" + name):
              errors.append(f"{name}: no documentation block of its own")
              continue
          lines = [l.strip() for l in block.splitlines()]
          for field in FIELDS:
              if not any(l.startswith(field) for l in lines):
                  errors.append(f"{name}: no '{field}' line")
          names = {n for _, n in ps}
          documented = {}
          for l in lines:
              # A parameter's own name, or a name that looks like one (to find
              # a line of a parameter the function does not have).
              lm = re.match(r"(\w+):\s*(.*)", l)
              if lm and (lm.group(1) in names or
                         re.fullmatch(r"(?:p|pp|ph|psz|pn|pdw|pll|ptc|dw|n|h|sz|d|ll)[A-Z]\w*", lm.group(1))):
                  documented[lm.group(1)] = lm.group(2)
          for _, n in ps:
              if n != "dwCardIndex" and n not in documented:
                  errors.append(f"{name}: parameter {n} is not described")
          for n in documented:
              if n not in names:
                  errors.append(f"{name}: describes {n}, which it does not have")
          for t, n in ps:
              base = [w for w in re.findall(r"\w+", t) if w not in BASIC]
              if base and base[0] not in records:
                  errors.append(f"{name}: record {base[0]} of {n} is not defined in the public headers")
              if re.fullmatch(r"(const\s+)?void\s*\*", t) and not re.match(r"(h|ph|pp)[A-Z]", n):
                  line = documented.get(n, "")
                  if not line.startswith("bytes") and not any(re.search(r"\b%s\b" % r, line) for r in records):
                      errors.append(f"{name}: {n} points to no public record named in its line")
    if count == 0:
        errors.append("no exported function found")
    return errors


def self_test(header, types, more=()):
    cases = {
        "a missing parameter line": lambda h, t: (re.sub(r"\n\s*pnCount:[^\n]*", "", h, count=1), t),
        "a missing Needs line": lambda h, t: (re.sub(r"(/\* OpenCard\b.*?)\n\s*Needs:[^\n]*", r"\1", h, count=1,
                                                      flags=re.S), t),
        "a block of another function": lambda h, t: (h.replace("/* CloseCard", "/* CloseCardX", 1), t),
        "an unknown parameter": lambda h, t: (h.replace("/* CloseCard", "/* CloseCard\n   dwBogus: nothing.", 1), t),
        "a record that is not public": lambda h, t: (h, t.replace("typedef struct RecorderSettings {",
                                                                  "typedef struct RecorderSettingsX {")),
    }
    failed = []
    for what, change in cases.items():
        h, t = change(header, types)
        if (h, t) == (header, types):
            failed.append(f"{what}: the change did not apply")
        elif not check(h, t, more):
            failed.append(f"{what}: not found")
    return failed


def main(argv):
    test = argv[1:2] == ["--self-test"]
    files = argv[2:] if test else argv[1:]
    if len(files) < 2:
        print(__doc__)
        return 2
    header, types, *more = (open(f, encoding="utf-8").read() for f in files)
    errors = self_test(header, types, more) if test else check(header, types, more)
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
