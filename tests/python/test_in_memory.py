"""Results kept in memory are those of the work directory, and leave no file."""
import os
from pathlib import Path

import pytest

import vornextract


def _files_in_the_work_directory() -> list:
    return [path for path in Path(os.environ["ZELTemp"]).rglob("*") if path.is_file()]


def _results(in_memory: bool, method: str, path: Path, memory_budget=None):
    with vornextract.Extractor(in_memory=in_memory, memory_budget=memory_budget) as extractor:
        try:
            result = getattr(extractor, method)(path)
        except vornextract.VornError as error:
            return error.code
        if in_memory and memory_budget is None:
            assert _files_in_the_work_directory() == []
    # Where the bytes came from is the one thing that may differ.
    result.diagnostics = []
    return result


def test_results_in_memory_equal_those_from_files(examples, fixtures):
    inputs = [("extract", examples / "bracket.qtxprt"), ("extract", examples / "gearbox.qtxasm"),
              ("scan", examples / "gearbox.qtxasm")]
    files = sorted(path for path in fixtures.iterdir() if path.is_file())
    inputs += [("scan", path) for path in files]
    inputs += [("extract", path) for path in files if path.suffix in (".qtxprt", ".qtxasm")]
    for method, path in inputs:
        assert _results(True, method, path) == _results(False, method, path), path
    found = _results(True, "extract", examples / "bracket.qtxprt")
    assert found.configurations and found.configurations[0].part


def test_results_past_the_memory_budget_go_to_files_with_the_same_results(examples):
    part = examples / "bracket.qtxprt"
    assert _results(True, "extract", part, memory_budget=0) == _results(False, "extract", part)
    with vornextract.Extractor(in_memory=True, memory_budget=0) as extractor:
        extractor.extract(part)
        assert _files_in_the_work_directory() != []
    assert _files_in_the_work_directory() == []
    with pytest.raises(ValueError):
        vornextract.Extractor(in_memory=True, memory_budget=-1)
