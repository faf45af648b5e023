"""Inputs the host holds (bytes, file objects), outcomes, errors and the record through the module."""
import hashlib
import json
import io
import re
from pathlib import Path

import pytest

import vornextract
from vornextract import Outcome, Reason


class CountingFile(io.RawIOBase):
    """A seekable binary file that notes every read it is asked for."""

    def __init__(self, data: bytes):
        self._data = data
        self._at = 0
        self.reads = []

    def seekable(self):
        return True

    def readable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        self._at = {io.SEEK_SET: 0, io.SEEK_CUR: self._at, io.SEEK_END: len(self._data)}[whence] + offset
        return self._at

    def tell(self):
        return self._at

    def readinto(self, buffer):
        piece = self._data[self._at:self._at + len(buffer)]
        buffer[:len(piece)] = piece
        self.reads.append((self._at, len(buffer)))
        self._at += len(piece)
        return len(piece)


class Pipe(io.RawIOBase):
    """A stream that cannot seek, as standard input may be."""

    def __init__(self, data: bytes):
        self._rest = data

    def readable(self):
        return True

    def readinto(self, buffer):
        piece, self._rest = self._rest[:len(buffer)], self._rest[len(buffer):]
        buffer[:len(piece)] = piece
        return len(piece)


@pytest.mark.parametrize("name", ["bracket.qtxprt", "gearbox.qtxasm"])
def test_every_form_of_a_source_gives_the_same_result_and_record(examples: Path, name: str):
    path = examples / name
    data = path.read_bytes()
    with vornextract.Extractor() as extractor:
        expected = extractor.extract(path)
        record = extractor.record(shown=name)
        assert expected.outcome is Outcome.EXTRACTED and expected.reason is Reason.NONE and expected.error is None
        assert record["schema"] == 1 and record["result"] == "extracted" and record["path"] == name
        bodies = [body.data for body in extractor.iter_bodies()]
        hashed = [blob["sha256"] for c in record["configurations"] for blob in (c["transmit"], c["mesh"]) if blob]
        hashed += [blob["sha256"] for c in record["configurations"] for body in c["imported_bodies"]
                   for blob in (body["partition"], body["mesh"]) if blob]
        hashed += [body["data"]["sha256"] for body in record["assembly_bodies"] if body["data"]]
        assert sorted(hashed) == sorted(hashlib.sha256(body).hexdigest() for body in bodies)
        assert json.loads(extractor.record_json(shown=name, hashes=False))["path"] == name
        counting = CountingFile(data)
        for source in (data, bytearray(data), memoryview(data), memoryview(bytearray(data))[0:], counting,
                       Pipe(data)):
            found = extractor.extract(source, name=str(path))
            assert (found.configurations, found.attachments) == (expected.configurations, expected.attachments)
            assert extractor.record(shown=name) == record, type(source)
        assert counting.reads and all(size < len(data) or offset > 0 for offset, size in counting.reads)
        # Extracted without copying the results out: the same record.
        assert extractor.run(data, name=str(path)) is Outcome.EXTRACTED
        assert extractor.record(shown=name) == record
        scanned = extractor.scan(path).sections
        assert extractor.scan(data, name=str(path)).sections == scanned
        assert extractor.scan(CountingFile(data), name=str(path)).sections == scanned


def test_errors_are_also_the_built_in_errors_that_fit(examples: Path, tmp_path: Path):
    cases = [
        (tmp_path / "missing.qtxprt", {}, vornextract.NotFoundError, FileNotFoundError, Reason.NOT_FOUND),
        (b"plain text", {"name": "t.qtxprt"}, vornextract.InputError, ValueError, Reason.NOT_COMPOUND_FILE),
        ((examples / "bracket.qtxprt").read_bytes(), {"name": "b.bin"}, vornextract.InputError, ValueError,
         Reason.WRONG_EXTENSION),
    ]
    with vornextract.Extractor() as extractor:
        for source, options, module_error, built_in, reason in cases:
            with pytest.raises(module_error) as raised:
                extractor.extract(source, **options)
            assert isinstance(raised.value, built_in) and isinstance(raised.value, vornextract.VornError)
            assert raised.value.why is reason and raised.value.text
            assert raised.value.code == vornextract.E_EXTRACTION_FAILED
        with pytest.raises(vornextract.WriteError) as raised:
            extractor.extract(examples / "bracket.qtxprt")
            extractor.write_results(tmp_path / "no such folder")
        assert isinstance(raised.value, OSError) and raised.value.why is Reason.WRITE_FAILED


def test_an_empty_input_fails_with_its_reason_without_an_exception(examples: Path):
    with vornextract.Extractor() as extractor:
        result = extractor.extract(examples / "bracket.qtxprt", config=7)
        assert (result.outcome, result.reason, result.error) == (Outcome.FAILED, Reason.NOTHING_FOUND,
                                                                 "no configuration 7")
        assert extractor.record()["error"] == "no configuration 7"
        assert extractor.run(b"plain text", name="t.qtxprt") is Outcome.FAILED
        assert extractor.record()["error"] == "not a readable compound file"


def test_bodies_come_one_at_a_time_as_the_result_holds_them(examples: Path):
    with vornextract.Extractor() as extractor:
        result = extractor.extract(examples / "gearbox.qtxasm")
        bodies = extractor.iter_bodies()
        first = next(bodies)
        assert (first.kind, first.configuration, first.data) == ("transmit", 0, result.configurations[0].part)
        rest = list(bodies)
        attachments = [(b.name, b.data) for b in rest if b.kind == "attachment"]
        assert attachments == [(a.name, a.data) for a in result.attachments if a.data is not None]


def test_found_sections_and_listing(examples: Path):
    with vornextract.Extractor() as extractor:
        result = extractor.extract(examples / "bracket.qtxprt")
        kept = [s for s in result.found_sections if s.section_class in ("transmit", "mesh")]
        assert kept and all(s.chunks >= 1 and s.end > s.offset and s.stream for s in kept)
        entries = extractor.list(examples / "bracket.qtxprt")
        assert vornextract.Entry("storage", "Contents/", 0) in entries
        assert extractor.list((examples / "bracket.qtxprt").read_bytes()) == entries


def test_version_and_type_marker():
    pyproject = (Path(vornextract.__file__).parent.parent / "pyproject.toml").read_text()
    assert re.search(r'^version = "([^"]+)"', pyproject, re.M).group(1) == vornextract.__version__
    assert vornextract.library_version() == vornextract.__version__
    assert (Path(vornextract.__file__).parent / "py.typed").exists()
