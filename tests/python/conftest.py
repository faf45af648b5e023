"""Inputs of the module's tests and the C++ interface's view of them."""
import json
import os
import subprocess
from pathlib import Path

import pytest


def _environment_path(name: str) -> Path:
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set (the tests run from CTest)")
    return Path(value)


@pytest.fixture(scope="session")
def examples() -> Path:
    return _environment_path("VORN_EXAMPLES_DIR")


@pytest.fixture(scope="session")
def fixtures(tmp_path_factory) -> Path:
    directory = tmp_path_factory.mktemp("fixtures")
    subprocess.run([str(_environment_path("VORN_REFERENCE_TOOL")), "fixtures", str(directory)], check=True)
    return directory


@pytest.fixture(scope="session")
def corpus() -> Path:
    """Compound files written by other software, kept beside the repository:
    a test that compares with them skips where they are missing, but fails
    under CI, where their absence must not pass for a green run."""
    directory = _environment_path("VORN_CFB_CORPUS_DIR")
    if not directory.is_dir() or not any(path.is_file() for path in directory.iterdir()):
        missing = (f"no compound files written by other software at {directory} (put the cfb-corpus folder "
                   "there, beside the repository, or set VORN_CFB_CORPUS_DIR)")
        if os.environ.get("CI") in ("true", "1"):
            pytest.fail(missing)
        pytest.skip(missing)
    return directory


@pytest.fixture(scope="session")
def reference():
    """What the C++ interface gives: mode "compound", "folder" or "scan"."""
    tool = str(_environment_path("VORN_REFERENCE_TOOL"))

    def run(mode: str, path: Path, config: int = -1) -> dict:
        output = subprocess.run([tool, mode, str(path), str(config)], check=True, capture_output=True).stdout
        return json.loads(output)

    return run
