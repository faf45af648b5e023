"""The Python module against the C++ interface, and its own behaviour."""
import subprocess
import sys
from pathlib import Path

import pytest

import vornextract
from vornextract import E_EXTRACTION_FAILED, E_INVALID_ARGUMENT


def _hex(data):
    return None if data is None else data.hex()


def _as_reference(result: vornextract.Extraction) -> dict:
    """The module's result in the reference tool's form."""
    return {
        "configurations": [{
            "number": c.number, "part": _hex(c.part), "mesh": _hex(c.mesh),
            "imported_bodies": [{"part": _hex(b.part), "mesh": _hex(b.mesh)} for b in c.imported_bodies],
            "hidden_solids": c.hidden_solids, "hidden_surfaces": c.hidden_surfaces,
        } for c in result.configurations],
        "attachments": [{"name": a.name, "data": _hex(a.data)} for a in result.attachments],
    }


def _extract(method: str, path: Path, config: int):
    """The module's result in the reference form, failures included."""
    with vornextract.Extractor() as extractor:
        try:
            result = getattr(extractor, method)(path, config)
        except vornextract.VornError as error:
            assert error.code == E_EXTRACTION_FAILED
            return {"configurations": [], "attachments": [], "failed": True}
    return dict(_as_reference(result), failed=False)


COMPOUND_INPUTS = [
    ("examples", "bracket.qtxprt", -1),
    ("examples", "bracket.qtxprt", 1),
    ("examples", "gearbox.qtxasm", -1),
    ("fixtures", "part.qtxprt", -1),
    ("fixtures", "part.qtxprt", 4),
    ("fixtures", "assembly.qtxasm", -1),
    ("fixtures", "damaged.qtxprt", -1),
    ("fixtures", "not-compound.qtxprt", -1),
    ("fixtures", "missing.qtxprt", -1),
]


@pytest.mark.parametrize("where,name,config", COMPOUND_INPUTS)
def test_compound_files_match_the_cpp_interface(request, reference, where, name, config):
    path = request.getfixturevalue(where) / name
    assert _extract("extract", path, config) == reference("compound", path, config)


def test_the_samples_hold_what_the_comparison_relies_on(examples):
    # Guards the comparison above against agreeing on empty results.
    with vornextract.Extractor() as extractor:
        bracket = extractor.extract(examples / "bracket.qtxprt")
        gearbox = extractor.extract(examples / "gearbox.qtxasm")
    assert [c.number for c in bracket.configurations] == [0, 1]
    first = bracket.configurations[0]
    assert first.part and first.mesh and first.hidden_solids and first.hidden_surfaces
    assert len(first.imported_bodies) == 2 and first.imported_bodies[1].mesh is None
    sizes = {a.name: len(a.data) if a.data else None for a in gearbox.attachments}
    assert sizes == {"Gear-Body": 8200, "Shaft-Body": 5600, "Cover-Body": None}


def test_the_folder_form_matches_the_cpp_interface_and_the_compound_file(fixtures, reference):
    folder = _extract("extract_folder", fixtures / "part", -1)
    assert folder == reference("folder", fixtures / "part")
    compound = _extract("extract", fixtures / "part.qtxprt", -1)
    assert folder["configurations"] == compound["configurations"] and folder["configurations"]


@pytest.mark.parametrize("where,name", [("fixtures", "scan.bin"), ("examples", "bracket.qtxprt")])
def test_a_scan_matches_the_cpp_interface(request, reference, where, name):
    path = request.getfixturevalue(where) / name
    with vornextract.Extractor() as extractor:
        sections = extractor.scan(path).sections
    expected = reference("scan", path)["sections"]
    key = lambda s: (s["number"], s["kind"] == "mesh")
    assert [{"kind": s.kind, "number": s.number, "data": s.data.hex()} for s in sections] == sorted(expected, key=key)
    assert sections


def test_a_repeated_scan_shows_only_its_own_sections(fixtures, tmp_path):
    # The same file name, first with four sections, then with none.
    path = tmp_path / "scan.bin"
    path.write_bytes((fixtures / "scan.bin").read_bytes())
    with vornextract.Extractor() as extractor:
        assert [(s.kind, s.number) for s in extractor.scan(path).sections] == \
            [("transmit", 1), ("mesh", 1), ("transmit", 3)]
        path.write_bytes(b"\xff" * 256)
        assert extractor.scan(path).sections == []


def test_real_compound_files_match_the_cpp_interface(corpus, reference):
    files = sorted(p for p in corpus.iterdir() if p.is_file())[:12]
    assert files
    for path in files:
        assert _extract("extract", path, -1) == reference("compound", path), path


def test_errors_carry_the_status_code(examples, tmp_path):
    with vornextract.Extractor() as extractor:
        with pytest.raises(vornextract.VornError) as failed:
            extractor.extract(tmp_path / "missing.qtxprt")
        assert failed.value.code == E_EXTRACTION_FAILED and "extraction failed" in str(failed.value)
        with pytest.raises(vornextract.VornError) as unreadable:
            extractor.scan(tmp_path / "missing.bin")
        assert unreadable.value.code == E_EXTRACTION_FAILED
        with pytest.raises(vornextract.VornError) as invalid:
            extractor.extract(examples / "bracket.qtxprt", config=-2)
        assert invalid.value.code == E_INVALID_ARGUMENT
        with pytest.raises(ValueError):
            extractor.extract(str(examples / "bracket.qtxprt") + "\0.txt")
        # A failure leaves the extractor usable.
        assert extractor.extract(examples / "bracket.qtxprt").configurations
    with pytest.raises(ValueError):
        extractor.extract(examples / "bracket.qtxprt")


def test_results_outlive_the_extractor(examples):
    with vornextract.Extractor() as extractor:
        result = extractor.extract(examples / "bracket.qtxprt")
    with vornextract.Extractor() as other:
        assert other.extract(examples / "bracket.qtxprt") == result


def test_damage_is_reported_as_diagnostics(fixtures):
    with vornextract.Extractor() as extractor:
        damaged = extractor.extract(fixtures / "damaged.qtxprt")
        clean = extractor.extract(fixtures / "part.qtxprt")
    assert damaged.diagnostics and all(d.trace_level == -1 and d.text for d in damaged.diagnostics)
    assert "chunk-failed" in {d.kind for d in damaged.diagnostics}
    assert all(d.stream == "Config-0-Partition" and d.configuration == 0
               for d in damaged.diagnostics if d.kind == "chunk-failed")
    assert clean.diagnostics == []


def test_trace_messages_go_to_the_diagnostics_instead_of_standard_error(examples):
    program = (
        "import vornextract, sys\n"
        "with vornextract.Extractor(trace_level=3) as extractor:\n"
        f"    result = extractor.extract({str(examples / 'bracket.qtxprt')!r})\n"
        "traces = [d for d in result.diagnostics if d.kind == 'trace']\n"
        "assert {0, 1, 2} <= {d.trace_level for d in traces} <= {0, 1, 2, 3}\n"
        "assert traces[0].text.startswith('Output folder for extraction ')\n"
        "assert any(d.text.startswith('    Entering VornExtractStreamsServices::Init for ') for d in traces)\n"
        "assert any(d.text.startswith('    GetPartData for ') for d in traces)\n"
        "print(len(traces))\n")
    run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                         env=dict(__import__("os").environ, VornBRepExtractTraces="3"))
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""


def test_versions_agree():
    pyproject = Path(vornextract.__file__).resolve().parent.parent / "pyproject.toml"
    assert f'version = "{vornextract.library_version()}"' in pyproject.read_text()


def _bomb_flood(path: Path) -> Path:
    """Chunks that claim 1 MiB, inflate to a byte less and carry a transmit
    tag, then one real section: by default the scan gives up among them."""
    import struct
    import zlib
    payload = bytearray(1048575)
    payload[8:12] = b"TRAN"
    bomb = zlib.compress(bytes(payload), 9)
    section = bytes(8) + b"TRAN" + bytes(range(32, 48)) * 300
    real = zlib.compress(section)
    data = (struct.pack("<II", 1048576, len(bomb)) + bomb) * 700
    data += b"\xff" * 40 + struct.pack("<II", len(section), len(real)) + real + b"\xff" * 40
    path.write_bytes(data)
    return path


def test_a_lifted_scan_budget_reads_a_flood_whole(tmp_path):
    flood = _bomb_flood(tmp_path / "flood.bin")
    with vornextract.Extractor() as extractor:
        bounded = extractor.scan(flood)
    assert bounded.sections == []
    assert any("not scanned beyond position" in d.text for d in bounded.diagnostics)
    with vornextract.Extractor(scan_budget=0) as extractor:
        lifted = extractor.scan(flood)
    assert len(lifted.sections) == 1 and lifted.diagnostics == []
    with pytest.raises(ValueError):
        vornextract.Extractor(scan_budget=-1)


def test_the_stop_of_a_flood_names_its_offset_and_reason_as_the_outcome_does(tmp_path):
    # Fields read past the end of the C struct, or at the wrong place, would
    # give offsets and reasons that disagree with vorn_last_outcome's.
    flood = _bomb_flood(tmp_path / "flood.bin")
    with vornextract.Extractor(trace_level=1) as extractor:
        scan = extractor.scan(flood)
    assert (scan.outcome, scan.reason) == (vornextract.Outcome.FAILED, vornextract.Reason.SCAN_STOPPED)
    events = [d for d in scan.diagnostics if d.kind != "trace"]
    stops = [d for d in events if d.reason == vornextract.Reason.SCAN_STOPPED]
    assert len(stops) == 1
    assert stops[0].offset == scan.scan_stopped_at
    assert stops[0].text.endswith(f"not scanned beyond position {scan.scan_stopped_at}")
    # The cheaper test before the stop names where it began.
    assert all(d.offset is not None and 0 <= d.offset <= scan.scan_stopped_at for d in events)
    assert all((d.offset, d.reason) == (None, vornextract.Reason.NONE) and d.trace_level >= 0
               for d in scan.diagnostics if d.kind == "trace")
    assert any(d.kind == "trace" for d in scan.diagnostics)


def test_a_scan_without_section_data_finds_the_same_sections_with_no_bytes(fixtures, tmp_path):
    path = fixtures / "scan.bin"
    with vornextract.Extractor() as extractor:
        kept = extractor.scan(path)
        kept_record = extractor.record(hashes=False)
    with vornextract.Extractor(scan_data=False) as extractor:
        measured = extractor.scan(path)
        # The record still gives every section's size, and no hash.
        assert extractor.record(hashes=False) == kept_record
        assert [s["data"]["sha256"] for s in extractor.record()["sections"]] == [None] * len(kept.sections)
        extractor.write_results(tmp_path)
        assert list(tmp_path.iterdir()) == []
        # Only scans: an extraction on the same extractor keeps its results.
        assert extractor.extract(fixtures / "part.qtxprt").configurations[0].part
    assert [s["data"]["size"] for s in kept_record["sections"]] == [len(s.data) for s in kept.sections]
    assert [(s.kind, s.number, s.data) for s in measured.sections] == [(s.kind, s.number, None) for s in kept.sections]
    assert (measured.found_sections, measured.outcome, measured.diagnostics) == \
        (kept.found_sections, kept.outcome, kept.diagnostics)


def test_a_scan_on_several_threads_finds_what_one_thread_finds(tmp_path):
    """Sections of every kind across a stream long enough to be shared among threads."""
    import random
    import struct
    import zlib
    rng = random.Random(5)
    data = bytearray(rng.randbytes(12 << 20))
    for i in range(30):
        payload = bytearray(rng.randbytes(64) * (200 + i))
        payload[8:12] = (b"TRAN", b"MESH", b"XXXX")[i % 3]
        chunk = zlib.compress(bytes(payload))
        at = (i * 397_123) % (len(data) - len(chunk) - 8)
        data[at:at + 8 + len(chunk)] = struct.pack("<II", len(payload), len(chunk)) + chunk
    path = tmp_path / "large.bin"
    path.write_bytes(bytes(data))

    def scan(threads):
        with vornextract.Extractor(trace_level=1, threads=threads) as extractor:
            result = extractor.scan(path)
        return result.sections, [(d.kind, d.text) for d in result.diagnostics]

    alone = scan(1)
    assert len(alone[0]) >= 20
    assert scan(6) == alone
    assert scan(0) == alone
    with pytest.raises(ValueError):
        vornextract.Extractor(threads=-1)
