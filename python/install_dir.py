"""Prints where a module goes under the install prefix given, relative to
it: the interpreter's directory of packages there. Debian's interpreter
puts /usr/local/lib/python3.N/dist-packages on its path, and its scheme
names the prefix /usr, adding "local" itself."""
import os
import sys
import sysconfig

prefix = sys.argv[1].rstrip("/") or "/"
if sysconfig.get_default_scheme() == "posix_local" and prefix.endswith("/local"):
    base = prefix[: -len("/local")]
    path = sysconfig.get_path("platlib", "posix_local", vars={"base": base, "platbase": base})
else:
    path = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
print(os.path.relpath(path, prefix))
