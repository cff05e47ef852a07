#!/usr/bin/env python3
"""Checks that every include between the plugin's components runs downwards.

Each folder under internal/ is one component (a folder inside another is a
component of its own, as internal/env/dotenv and internal/template/parse are).
A component may include its own headers and those of the components it is
built on, as listed here and as CMakeLists.txt links them; anything else, and
so any circle, fails. Tests, fuzz targets and benchmarks of a component may
include what the component may. Usage: tools/check_layers.py [ROOT]
"""
import pathlib
import re
import sys

# Each component and the components it is built directly on.
BUILT_ON = {
    "base": [],
    "sys": ["base"],
    "template/gofmt": ["base"],
    "template/parse": ["template/gofmt"],
    "template": ["template/parse"],
    "env": ["base"],
    "env/dotenv": ["env"],
    "diff": ["base"],
    "aws": ["base", "net"],
    "net": ["base"],
    "cloud": ["net"],
    "kube": ["net"],
    "helmcli": ["env", "sys"],
    "files": ["sys"],
    "run": ["env", "template", "diff", "aws", "cloud", "helmcli", "files", "kube"],
    "helm": ["run"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"internal/(.+)/[^/]+"', re.M)


def reachable(component):
    seen, todo = set(), [component]
    while todo:
        c = todo.pop()
        if c not in seen:
            seen.add(c)
            todo.extend(BUILT_ON[c])
    return seen


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    failures = []
    for path in sorted((root / "internal").rglob("*")):
        if path.suffix not in (".h", ".cpp", ".inc"):
            continue
        component = path.parent.relative_to(root / "internal").as_posix()
        if component not in BUILT_ON:
            failures.append(f"{path}: folder internal/{component} is no component of tools/check_layers.py")
            continue
        allowed = reachable(component)
        for target in INCLUDE.findall(path.read_text()):
            if target not in BUILT_ON:
                failures.append(f"{path}: includes from internal/{target}, which is no component")
            elif target not in allowed:
                failures.append(f"{path}: internal/{component} includes from internal/{target}, which is above it")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
