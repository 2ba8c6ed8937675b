#!/usr/bin/env python3
"""Runs the examples of the documentation and compares what they print.

    run_docs.py SOURCE_DIR BINARY_DIR [FILE.md ...]

Every fenced block of README.md and doc/*.md (or of the files named) marked
```sh whose commands name a file under examples/ is run, and so is every
```python block that does. The conventions the documents follow:

- A block runs with `sh -c` (python3 for a ```python block) in a scratch copy
  of the repository root, where build/varnolt and build/varnolt-reference are
  the built programs; `varnolt`, `varnolt-reference`, `varnolt-split` and
  `varnolt-parallel` are on the PATH, and the Python module on PYTHONPATH.
  The blocks of one document share one copy, in order, so a block may read
  what an earlier one wrote.
- A ```text block that follows a runnable block at once (only blank lines
  between) is what it prints on standard output; a command that shows its
  standard error says 2>&1. Without one, the block only has to end with
  status 0. A shown status is printed by the block itself (`echo "status $?"`).
- In shown output, a line that is `…` alone stands for any number of lines,
  and `…` inside a line for any text. The processor time of `elapsed: 0.05sec`
  and of the skeletal tree's `...0.000106s` is masked on both sides, so the
  documents show real figures.
- A block that calls a tool that may be missing (GNU parallel through
  varnolt-parallel, snakemake) is skipped, saying so, when the tool is absent;
  a block just before which stands `<!-- docs-test: skip REASON -->` (remote
  hosts, a SLURM cluster) is always skipped with REASON. So is a ```python
  block when the module was not built.

Exits 0 when every block that ran printed what is shown, 1 otherwise, and 77
(CTest's skip) when no block could run at all.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\w*)\s*$")
SKIP = re.compile(r"^<!--\s*docs-test:\s*skip\s+(.*?)\s*-->\s*$")
# Tools a block may need, by a word that calls them.
TOOLS = [
    (re.compile(r"\bvarnolt-parallel\b"), "parallel", "GNU parallel"),
    (re.compile(r"(^|\s)snakemake\s"), "snakemake", "snakemake"),
]
TIME = [
    (re.compile(r"elapsed: [0-9.]+sec"), "elapsed: Tsec"),
    (re.compile(r"\.\.\.[0-9.e+-]+s$"), "...Ts"),
]


def blocks(path):
    """Yields (line number, language, text, shown output, skip reason)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = []
    i = 0
    skip = None
    while i < len(lines):
        m = SKIP.match(lines[i])
        if m:
            skip = m.group(1)
            i += 1
            continue
        m = FENCE.match(lines[i])
        if not m:
            if lines[i].strip():
                skip = None
            i += 1
            continue
        lang, start = m.group(1), i + 1
        j = start
        while j < len(lines) and lines[j].rstrip() != "```":
            j += 1
        found.append([start, lang, "\n".join(lines[start:j]) + "\n", skip])
        skip = None
        i = j + 1
    # A text block right after another block is its shown output.
    result = []
    k = 0
    while k < len(found):
        start, lang, text, skip = found[k]
        shown = None
        if k + 1 < len(found) and found[k + 1][1] == "text":
            between = lines[start + text.count("\n"): found[k + 1][0] - 1]
            if all(not line.strip() or line.rstrip() == "```" for line in between):
                shown = found[k + 1][2]
                k += 1
        result.append((start, lang, text, shown, skip))
        k += 1
    return result


def runnable(lang, text):
    return lang in ("sh", "python") and "examples/" in text


def masked(line):
    for pattern, replacement in TIME:
        line = pattern.sub(replacement, line)
    return line


def matches(shown, actual):
    """Whether the actual lines fit the shown ones, … as a wildcard."""
    want = [masked(line) for line in shown.rstrip("\n").split("\n")]
    got = [masked(line) for line in actual.rstrip("\n").split("\n")]
    pattern = ""
    for line in want:
        if line.strip() == "…":
            pattern += r"(?:[^\n]*\n)*?"
        else:
            pattern += ".*?".join(re.escape(part) for part in line.split("…")) + r"\n"
    return re.fullmatch(pattern, "\n".join(got) + "\n") is not None


def scratch_copy(source, binary, root):
    ignore = shutil.ignore_patterns(".git", "build*")
    shutil.copytree(source, root, ignore=ignore, symlinks=True)
    os.mkdir(os.path.join(root, "build"))
    bin_dir = os.path.join(root, ".docs-bin")
    os.mkdir(bin_dir)
    for name in ("varnolt", "varnolt-reference"):
        built = os.path.join(binary, name)
        if os.path.exists(built):
            os.symlink(built, os.path.join(root, "build", name))
            os.symlink(built, os.path.join(bin_dir, name))
    for name in ("varnolt-split", "varnolt-parallel"):
        os.symlink(os.path.join(root, "scripts", name), os.path.join(bin_dir, name))
    return bin_dir


def main(argv):
    if len(argv) < 3:
        sys.stderr.write("usage: run_docs.py SOURCE_DIR BINARY_DIR [FILE.md ...]\n")
        return 2
    source, binary = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    files = argv[3:]
    if not files:
        doc = os.path.join(source, "doc")
        files = [os.path.join(source, "README.md")] + sorted(
            os.path.join(doc, name) for name in os.listdir(doc) if name.endswith(".md"))
    module = os.path.join(binary, "python")
    has_module = any(name.startswith("varnolt.") and name.endswith(".so")
                     for name in (os.listdir(module) if os.path.isdir(module) else []))
    ran = failed = 0
    for path in files:
        name = os.path.relpath(path, source)
        todo = [b for b in blocks(path) if runnable(b[1], b[2])]
        if not todo:
            continue
        with tempfile.TemporaryDirectory(prefix="varnolt-docs-") as tmp:
            root = os.path.join(tmp, "repo")
            bin_dir = scratch_copy(source, binary, root)
            env = dict(os.environ)
            env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
            env["PYTHONPATH"] = module + os.pathsep + env.get("PYTHONPATH", "")
            env["LC_ALL"] = "C.UTF-8"
            for line, lang, text, shown, skip in todo:
                where = "%s:%d" % (name, line)
                if not skip:
                    for pattern, tool, label in TOOLS:
                        if pattern.search(text) and shutil.which(tool) is None:
                            skip = "needs %s" % label
                if not skip and lang == "python" and not has_module:
                    skip = "needs the Python module (pybind11 was not found)"
                if skip:
                    print("skipped %s: %s" % (where, skip))
                    continue
                command = ["python3", "-c", text] if lang == "python" else ["sh", "-c", text]
                try:
                    done = subprocess.run(command, cwd=root, env=env, capture_output=True,
                                          timeout=300, encoding="utf-8", errors="replace")
                except subprocess.TimeoutExpired:
                    print("FAILED %s: still running after 300 s" % where)
                    failed += 1
                    continue
                ran += 1
                if shown is None and done.returncode != 0:
                    print("FAILED %s: status %d\n%s%s" % (where, done.returncode, done.stdout,
                                                         done.stderr))
                    failed += 1
                elif shown is not None and not matches(shown, done.stdout):
                    print("FAILED %s: the output differs from the one shown.\n"
                          "--- shown\n%s--- printed (status %d)\n%s--- standard error\n%s"
                          % (where, shown, done.returncode, done.stdout, done.stderr))
                    failed += 1
                else:
                    print("ok %s" % where)
    print("%d blocks ran, %d failed" % (ran, failed))
    if failed:
        return 1
    return 0 if ran else 77


if __name__ == "__main__":
    sys.exit(main(sys.argv))
