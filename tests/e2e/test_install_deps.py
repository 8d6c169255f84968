"""scripts/install-deps --tests leaves the ser2net service as the machine had it.
apt-get, dpkg-query, systemctl and the Debian helpers are stand-ins on PATH that
act as the package's installation does: its postinst enables the unit and
starts the daemon unless policy-rc.d refuses. Nothing on the machine is
installed or changed."""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "install-deps")

TOOLS = {
    # Everything is installed but ser2net, until apt-get has put it there.
    "dpkg-query": '[ "$3" = ser2net ] && [ ! -e "$STATE/installed" ] && exit 1\nprintf "install ok installed"\n',
    "apt-get": '[ "$2" = update ] && exit 0\n'
               'echo "$@" > "$STATE/installed"\n'
               'mkdir -p "$PVZADE_SYSTEMD_UNITS/multi-user.target.wants"\n'
               'ln -sf /lib/systemd/system/ser2net.service "$PVZADE_SYSTEMD_UNITS/multi-user.target.wants/ser2net.service"\n'
               '# invoke-rc.d: the policy, when there is one, decides\n'
               'if [ ! -e "$PVZADE_POLICY_RC_D" ] || "$PVZADE_POLICY_RC_D" ser2net start; then touch "$STATE/running"; fi\n',
    "systemctl": 'unit="$PVZADE_SYSTEMD_UNITS/multi-user.target.wants/ser2net.service"\n'
                 'for word in "$@"; do case $word in\n'
                 '  is-enabled) [ -L "$unit" ]; exit $?;;\n'
                 '  is-active) [ -e "$STATE/running" ]; exit $?;;\n'
                 '  disable) rm -f "$unit"; exit 0;;\n'
                 '  stop) rm -f "$STATE/running"; exit 0;;\n'
                 'esac; done\n',
    "deb-systemd-helper": 'rm -f "$PVZADE_SYSTEMD_UNITS/multi-user.target.wants/ser2net.service"\n',
    "update-rc.d": 'exit 0\n',
    "sudo": 'exec "$@"\n',
}


class InstallDeps(unittest.TestCase):
    def run_script(self, enabled_before):
        work = tempfile.mkdtemp(prefix="pvzade-deps-")
        self.addCleanup(shutil.rmtree, work, True)
        tools, state, units = (os.path.join(work, name) for name in ("bin", "state", "units"))
        for folder in (tools, state, units):
            os.makedirs(folder)
        for name, body in TOOLS.items():
            path = os.path.join(tools, name)
            with open(path, "w") as out:
                out.write("#!/bin/sh\n" + body)
            os.chmod(path, 0o755)
        wants = os.path.join(units, "multi-user.target.wants")
        if enabled_before:
            os.makedirs(wants)
            os.symlink("/lib/systemd/system/ser2net.service", os.path.join(wants, "ser2net.service"))
        policy = os.path.join(work, "policy-rc.d")
        env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"], STATE=state,
                   PVZADE_SYSTEMD_UNITS=units, PVZADE_POLICY_RC_D=policy)
        result = subprocess.run(["bash", SCRIPT, "--tests"], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(state, "installed")) as f:
            self.assertIn("ser2net", f.read().split())
        self.assertFalse(os.path.exists(policy), "the script's own policy-rc.d is left behind")
        return (os.path.islink(os.path.join(wants, "ser2net.service")),
                os.path.exists(os.path.join(state, "running")), result.stderr)

    def test_a_ser2net_it_installs_is_left_enabled_only_if_it_was_and_never_running(self):
        for enabled_before in (False, True):
            with self.subTest(enabled_before=enabled_before):
                enabled, running, told = self.run_script(enabled_before)
                self.assertEqual(enabled, enabled_before)
                self.assertFalse(running)
                self.assertIn("not running", told)

    def test_nothing_missing_installs_nothing(self):
        work = tempfile.mkdtemp(prefix="pvzade-deps-")
        self.addCleanup(shutil.rmtree, work, True)
        path = os.path.join(work, "dpkg-query")
        with open(path, "w") as out:
            out.write('#!/bin/sh\nprintf "install ok installed"\n')
        os.chmod(path, 0o755)
        apt = os.path.join(work, "apt-get")
        with open(apt, "w") as out:
            out.write('#!/bin/sh\ntouch "%s/apt-ran"\n' % work)
        os.chmod(apt, 0o755)
        env = dict(os.environ, PATH=work + os.pathsep + os.environ["PATH"])
        result = subprocess.run(["bash", SCRIPT, "--tests"], env=env, capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(work, "apt-ran")))


if __name__ == "__main__":
    unittest.main()
