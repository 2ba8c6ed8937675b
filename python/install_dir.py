"""Prints where a module goes under the install prefix given: the
interpreter's directory of packages there. Debian's interpreter puts
/usr/local/lib/python3.N/dist-packages on its path and names the prefix
/usr in its scheme, adding "local" itself."""
import sys
import sysconfig

prefix = sys.argv[1].rstrip("/") or "/"
if sysconfig.get_default_scheme() == "posix_local" and prefix.endswith("/local"):
    base = prefix[: -len("/local")]
    print(sysconfig.get_path("platlib", "posix_local", vars={"base": base, "platbase": base}))
else:
    print(sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix}))
