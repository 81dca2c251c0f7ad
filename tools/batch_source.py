#!/usr/bin/env python3
"""One C++ source standing for several: test files or fuzz targets compiled,
or checked by clang-tidy, as one unit, so that the headers they share
(GoogleTest's above all) are read and their templates made once instead of
once per file.

First come the include blocks of every member, so that each header is read
at the top level; then each member inside a namespace of its own, where its
includes read nothing new and its file-local names (helpers, constants,
fixtures' globals) meet no other member's.

A namespace does not part names of C linkage: every fuzz target defines
LLVMFuzzerTestOneInput. `--rename NAME=PATTERN` gives NAME another name in
each member while it is read, PATTERN with `{stem}` standing for the member's
file name without its folder and extension.

Usage: tools/batch_source.py -o OUT [--rename NAME=PATTERN]... MEMBER...
OUT is written only when its text changes.
"""
import argparse
import os
import re
from pathlib import Path


def include_block(source, place):
    """The lines at the top of a source up to its first line of code, its quoted
    includes that name a file beside it given by `place`."""
    lines = []
    folder = os.path.dirname(source)
    for line in Path(source).read_text(errors="replace").splitlines():
        text = line.strip()
        if text and not text.startswith(("#", "//")):
            break
        m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
        if m and os.path.exists(os.path.join(folder, m.group(1))):
            line = f'#include "{place(os.path.join(folder, m.group(1)))}"'
        lines.append(line)
    return lines


def batch_source(members, beside=None, renames=()):
    """The text of one source that includes every member (absolute paths).
    With `beside`, the folder the source is written to, every file is named
    relative to it: clones in other folders then write the same text, and
    ccache hits across them. `renames` holds (NAME, PATTERN) pairs (above)."""
    def place(path):
        path = os.path.normpath(path)
        return os.path.relpath(path, beside) if beside else path

    text = []
    for member in members:
        text.extend(include_block(member, place))
    for number, member in enumerate(members):
        stem = Path(member).stem
        text.append(f"namespace trevan_batch_{number} {{")
        text.extend(f"#define {name} {pattern.format(stem=stem)}" for name, pattern in renames)
        text.append(f'#include "{place(member)}"  // NOLINT(bugprone-suspicious-include)')
        text.extend(f"#undef {name}" for name, _ in renames)
        text.append("}")
    return "\n".join(text) + "\n"


def main():
    parser = argparse.ArgumentParser(description="Writes one source that includes several.")
    parser.add_argument("-o", required=True, dest="out")
    parser.add_argument("--rename", action="append", default=[], metavar="NAME=PATTERN")
    parser.add_argument("members", nargs="+")
    args = parser.parse_args()
    out = Path(args.out)
    renames = [tuple(r.split("=", 1)) for r in args.rename]
    text = batch_source([os.path.abspath(m) for m in args.members], os.path.dirname(os.path.abspath(out)), renames)
    if not out.exists() or out.read_text() != text:
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(text)


if __name__ == "__main__":
    main()
