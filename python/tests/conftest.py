import json
import os
import subprocess

import pytest


@pytest.fixture(scope="session")
def program():
    """The built command line the module's numbers are compared with."""
    path = os.environ.get("NETSIZE_PROGRAM", "")
    if not os.path.exists(path):
        pytest.skip("NETSIZE_PROGRAM does not name the built netsize program")

    def run(args, cwd=None):
        return subprocess.run([path, *args], capture_output=True, text=True, cwd=cwd)

    def run_json(args, cwd=None):
        done = run([*args, "--format", "json"], cwd)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout)

    run.json = run_json
    return run
