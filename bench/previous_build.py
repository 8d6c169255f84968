"""The build of an earlier commit of PV Zade, for figures that compare this
build with it: the commit's tree is exported (git archive) into a scratch
folder outside the repository, under $XDG_CACHE_HOME/pvzade-bench (else
~/.cache/pvzade-bench), and built there without its tests. A build already
there for the same commit is used again."""

import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(HERE)
# The last release before the figures were made: the yardstick of a regression.
DEFAULT_REF = "6ada44a"


def cache_folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "pvzade-bench")


def commit_of(ref):
    result = subprocess.run(["git", "-C", REPOSITORY, "rev-parse", "--verify", "--quiet", ref + "^{commit}"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if result.returncode != 0:
        raise SystemExit("bench: %r names no commit of %s" % (ref, REPOSITORY))
    return result.stdout.strip()


def build(ref=DEFAULT_REF):
    """The build folder of ref (pvzade and parvane-sim in it), built if need be."""
    commit = commit_of(ref)
    home = os.path.join(cache_folder(), commit[:12])
    build_dir = os.path.join(home, "build")
    if all(os.access(os.path.join(build_dir, name), os.X_OK) for name in ("pvzade", "parvane-sim")):
        return build_dir
    source = os.path.join(home, "src")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(source)
    log_path = os.path.join(home, "build.log")
    with open(log_path, "wb") as log:
        archive = subprocess.Popen(["git", "-C", REPOSITORY, "archive", "--format=tar", commit],
                                   stdout=subprocess.PIPE, stderr=log)
        unpacked = subprocess.run(["tar", "-x", "-C", source], stdin=archive.stdout, stderr=log)
        archive.stdout.close()
        steps = [["cmake", "-S", source, "-B", build_dir, "-G", "Ninja", "-DBUILD_TESTING=OFF",
                  "-DPVZADE_BENCH=OFF"],
                 ["cmake", "--build", build_dir, "-j", "8", "--target", "pvzade", "parvane-sim"]]
        ok = archive.wait() == 0 and unpacked.returncode == 0
        for step in steps:
            if not ok:
                break
            env = dict(os.environ)
            env.pop("CI", None)  # an old tree's warnings are not this build's errors
            ok = subprocess.run(step, stdout=log, stderr=log, env=env).returncode == 0
    if not ok:
        raise SystemExit("bench: the build of %s failed; see %s" % (ref, log_path))
    return build_dir
