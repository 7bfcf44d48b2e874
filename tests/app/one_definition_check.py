#!/usr/bin/env python3
"""Every function of the tree's own namespace (hv::) is defined in one image only: the executable,
the core library and the desktop module share the core library's code instead of each carrying a
copy of the layers (with its own copy of every singleton and static).

usage: one_definition_check.py IMAGE IMAGE [IMAGE ...]

Reads each image's symbol table with nm. Counted are the functions each image defines in its code
(nm types T and t: global, or local as a hidden one becomes); an inline function or a template
instance that a header gives to every image that calls it (a weak definition, type W) is not a
copy of a layer, nor is the optimiser's local variant of one (a name with a suffix such as
".isra.0" or ".cold"; the function it comes from is counted itself), and a function in an
anonymous namespace is a file's own (two files may each have one of the same name). Prints each function defined in more than one image, with the images,
and exits 1 if there is any.
"""
import collections
import subprocess
import sys

CODE_TYPES = {"T", "t"}
# Itanium C++ mangling of a name inside namespace hv (const member functions: _ZNK).
HV_PREFIXES = ("_ZN2hv", "_ZNK2hv")
ANONYMOUS = "_GLOBAL__N_"


def hv_functions(image):
    listing = subprocess.run(["nm", "--defined-only", image], capture_output=True, text=True)
    if listing.returncode != 0:
        sys.exit(f"one_definition_check: nm cannot read {image}: {listing.stderr.strip()}")
    names = set()
    for line in listing.stdout.splitlines():
        fields = line.split()
        if (len(fields) == 3 and fields[1] in CODE_TYPES and fields[2].startswith(HV_PREFIXES)
                and ANONYMOUS not in fields[2] and "." not in fields[2]):
            names.add(fields[2])
    return names


def main(images):
    if len(images) < 2:
        sys.exit(__doc__)
    owners = collections.defaultdict(list)
    for image in images:
        functions = hv_functions(image)
        if not functions:
            # An image without any hv:: function would make the check pass without checking.
            sys.exit(f"one_definition_check: {image} defines no hv:: function (stripped, or not this tree's)")
        print(f"{image}: {len(functions)} hv:: functions")
        for name in functions:
            owners[name].append(image)
    repeated = sorted(name for name, where in owners.items() if len(where) > 1)
    if not repeated:
        print("ok: no hv:: function is defined in two images")
        return 0
    readable = subprocess.run(["c++filt"], input="\n".join(repeated), capture_output=True, text=True).stdout.splitlines()
    for name, text in zip(repeated, readable):
        print(f"defined in {len(owners[name])} images ({', '.join(owners[name])}): {text}")
    print(f"FAIL: {len(repeated)} hv:: functions are defined in more than one image")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
