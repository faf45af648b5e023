"""The tool's HTML report, rendered by a real browser (headless Chromium).

The tool runs once per mode with --json and --html together, on the bundled
samples and on fixtures whose every section's place is known by
construction (tests/tools/report_fixtures.cpp); the page is loaded from disk,
its script runs, and the DOM the browser then holds is compared with the
tool's JSON of the same run and with the fixtures' manifest. A screenshot of
the samples' report is kept in the build tree (and, when
VORN_REPORT_SCREENSHOT names a file, copied there: docs/report.png is made
that way).

Run by CTest as a script: where Chromium is missing it exits 77 (skipped),
unless CI=true, where that is a failure. VORN_CHROMIUM names the browser
when it is not "chromium" on PATH.
"""

import html.parser
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pytest

SKIPPED = 77
MAP_COLUMNS = 960
PAGE = 200
# One page load of the browser; a hung browser fails the test instead of holding CI.
BROWSER_SECONDS = 60

TOOL = os.environ.get("VORN_EXTRACT_TOOL", "")
FIXTURE_WRITER = os.environ.get("VORN_REPORT_FIXTURES", "")
EXAMPLES = pathlib.Path(os.environ.get("VORN_EXAMPLES_DIR", "examples"))
WORK = pathlib.Path(os.environ.get("VORN_REPORT_WORK", tempfile.gettempdir())) / "html-report"
SAMPLES = ["bracket.qtxprt", "gearbox.qtxasm"]


def find_chromium():
    named = os.environ.get("VORN_CHROMIUM")
    if named:
        return shutil.which(named) or (named if os.access(named, os.X_OK) else None)
    return shutil.which("chromium") or shutil.which("chromium-browser")


def chromium_command(chromium, profile, *arguments):
    command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--hide-scrollbars", "--no-pings", "--host-resolver-rules=MAP * ~NOTFOUND",
               f"--user-data-dir={profile}"]
    # The browser's sandbox refuses to start as root; as anyone else it stays on.
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    return command + list(arguments)


def run_chromium(*arguments):
    profile = tempfile.mkdtemp(prefix="vorn-chromium-")
    try:
        done = subprocess.run(chromium_command(find_chromium(), profile, *arguments), capture_output=True,
                              timeout=BROWSER_SECONDS, check=False)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-2000:]
    return done.stdout.decode("utf-8")


# ------------------------------------------------------------- a small DOM

class Node:
    def __init__(self, tag, attrs, parent):
        self.tag = tag
        self.attrs = dict(attrs)
        self.parent = parent
        self.children = []

    def classes(self):
        return (self.attrs.get("class") or "").split()

    def text(self):
        return "".join(child if isinstance(child, str) else child.text() for child in self.children)

    def walk(self):
        yield self
        for child in self.children:
            if isinstance(child, Node):
                yield from child.walk()

    def all(self, tag=None, cls=None):
        return [node for node in self.walk() if (tag is None or node.tag == tag) and (cls is None or cls in node.classes())]

    def one(self, tag=None, cls=None):
        found = self.all(tag, cls)
        assert len(found) == 1, f"{len(found)} elements <{tag} class={cls}>"
        return found[0]


class DomBuilder(html.parser.HTMLParser):
    VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#document", {}, None)
        self.current = self.root

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs, self.current)
        self.current.children.append(node)
        if tag not in self.VOID:
            self.current = node

    def handle_endtag(self, tag):
        node = self.current
        while node is not self.root and node.tag != tag:
            node = node.parent
        if node is not self.root:
            self.current = node.parent

    def handle_data(self, data):
        self.current.children.append(data)


def parse(text):
    builder = DomBuilder()
    builder.feed(text)
    builder.close()
    return builder.root


# ------------------------------------------------------------- the runs

class Run:
    """One run of the tool with --json and --html, and the browser's DOM of the page."""

    def __init__(self, name, arguments, inputs, cwd):
        self.page = WORK / f"{name}.html"
        done = subprocess.run([TOOL, "--json", "--html", str(self.page), *arguments, *inputs], cwd=cwd,
                              capture_output=True, timeout=300, check=False)
        assert done.returncode in (0, 4), done.stderr.decode(errors="replace")
        self.json = json.loads(done.stdout)
        self.source = self.page.read_text(encoding="utf-8")
        self.dom = parse(run_chromium("--dump-dom", self.page.as_uri()))
        self.inputs = self.dom.all("section", "input")

    def dom_at(self, fragment):
        return parse(run_chromium("--dump-dom", self.page.as_uri() + "#" + fragment))

    def screenshot(self, png, width, height):
        run_chromium(f"--window-size={width},{height}", f"--screenshot={png}", self.page.as_uri())
        assert png.stat().st_size > 0


@pytest.fixture(scope="session")
def fixtures():
    folder = WORK / "inputs"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    subprocess.run([FIXTURE_WRITER, str(folder)], check=True, timeout=300)
    manifest = json.loads((folder / "manifest.json").read_text(encoding="utf-8"))
    for sample in SAMPLES:
        shutil.copy(EXAMPLES / sample, folder / sample)
    return folder, manifest


@pytest.fixture(scope="session")
def extraction(fixtures):
    folder, manifest = fixtures
    return Run("extract", [], SAMPLES + sorted(manifest), folder)


@pytest.fixture(scope="session")
def scan(fixtures):
    folder, _ = fixtures
    return Run("scan", ["--scan"], SAMPLES, folder)


def section_rows(input_node, stream=None):
    return [row for row in input_node.all("tr", "section") if stream is None or row.attrs["data-stream"] == stream]


def input_named(run, name):
    matches = [node for node in run.inputs if node.attrs["data-path"] == name]
    assert len(matches) == 1, name
    return matches[0]


# ------------------------------------------------------------- the checks

def test_one_input_element_per_input_in_the_order_of_the_json(extraction, scan):
    for run in (extraction, scan):
        assert [node.attrs["data-path"] for node in run.inputs] == [i["path"] for i in run.json["inputs"]]
        assert [node.attrs["data-outcome"] for node in run.inputs] == [i["result"] for i in run.json["inputs"]]
        assert run.dom.one("body").attrs.get("data-ready") == "true", "the page's script ran to its end"


def test_the_page_stands_alone(extraction):
    page = parse(extraction.source)
    policy = [m.attrs["content"] for m in page.all("meta") if m.attrs.get("http-equiv") == "Content-Security-Policy"]
    assert len(policy) == 1 and "default-src 'none'" in policy[0]
    for node in page.walk():
        assert "src" not in node.attrs, node.tag
        assert node.attrs.get("href", "#").startswith("#"), node.attrs["href"]
        assert node.tag not in ("link", "iframe", "object", "embed", "img")
    assert "url(" not in page.one("style").text()


def test_sections_are_where_the_builders_put_them(extraction, fixtures):
    _, manifest = fixtures
    for name, expected in manifest.items():
        node = input_named(extraction, name)
        for stream, sections in expected["streams"].items():
            rows = section_rows(node, stream)
            got = [{"offset": int(r.attrs["data-offset"]), "length": int(r.attrs["data-length"]),
                    "kind": r.attrs["data-kind"], "chunks": int(r.attrs["data-chunks"]),
                    "complete": r.attrs["data-complete"] == "true"} for r in rows]
            assert got == sections, f"{name} {stream}"
            assert stream in [f.attrs["data-stream"] for f in node.all("figure", "stream")]
        for cell, ids in (("hidden-solid", expected["hidden_solid"]), ("hidden-surface", expected["hidden_surface"])):
            shown = [int(i) for c in node.all("td", cell) for i in c.attrs["data-ids"].split()]
            assert sorted(shown) == sorted(ids), f"{name} {cell}"


def test_each_mapped_stream_has_the_size_its_tree_lists(extraction):
    for node, record in zip(extraction.inputs, extraction.json["inputs"]):
        tree = "Folder tree" if record["kind"] == "folder" else "Storage tree"
        assert node.one("summary").text().startswith(tree), node.attrs["data-path"]
        streams = {e.attrs["data-path"]: int(e.attrs["data-size"]) for e in node.all("tr", "entry")
                   if e.attrs["data-kind"] == "stream"}
        for figure in node.all("figure", "stream"):
            name = figure.attrs["data-stream"]
            # A scan names a stream, or the storage through which the library reads its one stream.
            listed = [size for path, size in streams.items()
                      if path == name or path.endswith("/" + name) or ("/" + name + "/") in ("/" + path)]
            assert listed and int(figure.attrs["data-size"]) in listed, (node.attrs["data-path"], name)


def test_every_section_is_in_exactly_one_mark_and_marks_fit_the_map(extraction):
    for node in extraction.inputs:
        for figure in node.all("figure", "stream"):
            stream = figure.attrs["data-stream"]
            marks = figure.all("div", "mark")
            assert len(marks) <= MAP_COLUMNS
            assert sum(int(m.attrs["data-count"]) for m in marks) == len(section_rows(node, stream))
            for mark in marks:
                style = dict(part.split(":") for part in mark.attrs["style"].split(";"))
                left, width = int(style["left"][:-2]), int(style["width"][:-2])
                assert left >= 0 and width >= 1 and left + width <= MAP_COLUMNS
            assert figure.one("figcaption").one("span", "name").text() == stream


def test_thousands_of_sections_merge_on_the_map_and_page_in_the_table(extraction, fixtures):
    _, manifest = fixtures
    node = input_named(extraction, "many-sections.qtxprt")
    expected = manifest["many-sections.qtxprt"]["streams"]["Config-0-Partition"]
    figure = [f for f in node.all("figure", "stream") if f.attrs["data-stream"] == "Config-0-Partition"][0]
    marks = figure.all("div", "mark")
    assert len(marks) < len(expected), "sections that share a pixel share a mark"
    assert any("k-mixed" in m.classes() for m in marks)
    rows = section_rows(node)
    assert len([r for r in rows if "hidden" not in r.attrs]) == PAGE
    assert "page 1 of" in node.one("div", "pager").text()
    cut = [s for s in expected if not s["complete"]]
    failed = [p for p in figure.all("div", "point") if p.attrs["data-kind"] == "failed-chunk"]
    assert [int(p.attrs["data-offset"]) for p in failed] == [s["offset"] + s["length"] for s in cut]


def test_a_chosen_section_shows_its_details_its_mark_and_its_page(extraction):
    index = [n.attrs["data-path"] for n in extraction.inputs].index("many-sections.qtxprt")
    chosen = 1234  # past the first page, and cut short
    dom = extraction.dom_at(f"input-{index}-section-{chosen}")
    node = [n for n in dom.all("section", "input") if n.attrs["data-path"] == "many-sections.qtxprt"][0]
    rows = section_rows(node)
    row = rows[chosen]
    assert "hidden" not in row.attrs and "picked" in row.classes()
    assert [i for i, r in enumerate(rows) if "hidden" not in r.attrs] == list(range(1200, 1400))
    mark = node.one("div", "picked")
    assert int(mark.attrs["data-offset"]) <= int(row.attrs["data-offset"]) <= int(mark.attrs["data-last"])
    detail = dom.one("aside")
    assert "hidden" not in detail.attrs
    shown = dict(zip([t.text() for t in detail.all("dt")], [d.text() for d in detail.all("dd")]))
    assert shown == {"stream": "Config-0-Partition", "class": row.attrs["data-kind"], "number": row.attrs["data-number"],
                     "configuration": "0", "offset": row.attrs["data-offset"],
                     "compressed length": row.attrs["data-compressed"], "length in stream": row.attrs["data-length"],
                     "chunks": "1", "complete": "false"}


def test_the_cost_defences_stop_is_marked(extraction):
    node = input_named(extraction, "stopped.qtxprt")
    record = [i for i in extraction.json["inputs"] if i["path"] == "stopped.qtxprt"][0]
    stops = [p for p in node.all("div", "point") if p.attrs["data-kind"] == "defence-stopped"]
    assert len(stops) == 1 and stops[0].attrs["data-stream"] == "Config-0-Partition"
    damaged = [d["text"] for d in record["diagnostics"] if d["kind"] == "stream-damaged"]
    assert any(stops[0].attrs["data-offset"] in text for text in damaged), damaged


def test_bodies_and_hidden_ids_match_the_json(extraction):
    for node, record in zip(extraction.inputs, extraction.json["inputs"]):
        rows = node.all("tr", "configuration")
        assert [int(r.attrs["data-number"]) for r in rows] == [c["number"] for c in record["configurations"]]
        for row, configuration in zip(rows, record["configurations"]):
            solid = row.one("td", "hidden-solid").attrs["data-ids"].split()
            surface = row.one("td", "hidden-surface").attrs["data-ids"].split()
            assert [int(i) for i in solid] == configuration["hidden_solid_bodies"]
            assert [int(i) for i in surface] == configuration["hidden_surface_bodies"]
            assert len(row.all("li", "imported")) == len(configuration["imported_bodies"])
        bodies = node.all("tr", "assembly-body")
        assert [b.attrs["data-name"] for b in bodies] == [b["name"] for b in record["assembly_bodies"]]
        assert [b.all("td")[1].text() for b in bodies] == [b["name"] for b in record["assembly_bodies"]]
        assert ["empty" in b.classes() for b in bodies] == [b["data"] is None for b in record["assembly_bodies"]]
        assert [d.attrs["data-kind"] for d in node.all("li", "diagnostic")] == [d["kind"] for d in record["diagnostics"]]


def test_hostile_names_stay_text(extraction, fixtures):
    _, manifest = fixtures
    name = [n for n in manifest if n.endswith(".qtxasm")][0]
    node = input_named(extraction, name)
    assert node.one("h2").text() == name
    names = [b.all("td")[1].text() for b in node.all("tr", "assembly-body")]
    assert sorted(names) == sorted(manifest[name]["attachments"])
    assert extraction.dom.one("title").text() == "vorn-extract report"
    assert len(extraction.dom.all("script")) == 1
    assert not extraction.dom.all("img") and not extraction.dom.all("svg")
    for element in extraction.dom.walk():
        assert not any(attribute.startswith("on") for attribute in element.attrs), element.tag


def test_the_scan_report_shows_the_sections_of_the_scan_json(scan):
    for node, record in zip(scan.inputs, scan.json["inputs"]):
        rows = [r for r in section_rows(node) if r.attrs["data-kind"] in ("transmit", "mesh")]
        assert [(int(r.attrs["data-offset"]), r.attrs["data-kind"], int(r.attrs["data-chunks"]),
                 r.attrs["data-complete"] == "true") for r in rows] == \
            [(s["position"], s["kind"], s["chunks"], s["complete"]) for s in record["sections"]]
        # The library's scan knows how far each section reaches.
        assert all(int(r.attrs["data-length"]) > 0 for r in section_rows(node))
        figures = node.all("figure", "stream")
        assert [f.attrs["data-stream"] for f in figures] == [record["path"]], "the scanned file is one byte map"
        assert int(figures[0].attrs["data-size"]) == (EXAMPLES / record["path"]).stat().st_size


def test_screenshots_are_kept(fixtures):
    folder, _ = fixtures
    samples = Run("samples", [], SAMPLES, folder)
    png = WORK / "report.png"
    samples.screenshot(png, 1400, 1100)
    Run("many-sections", [], ["many-sections.qtxprt"], folder).screenshot(WORK / "many-sections.png", 1400, 900)
    wanted = os.environ.get("VORN_REPORT_SCREENSHOT")
    if wanted:
        shutil.copy(png, wanted)


if __name__ == "__main__":
    if not find_chromium():
        reason = "Chromium not found (install Debian's chromium package, or name the browser in VORN_CHROMIUM)"
        if os.environ.get("CI") == "true":
            print(f"FAILED: {reason}; under CI the report must be rendered", file=sys.stderr)
            sys.exit(1)
        print(f"SKIPPED: {reason}")
        sys.exit(SKIPPED)
    WORK.mkdir(parents=True, exist_ok=True)
    status = pytest.main(["-q", "-p", "no:cacheprovider", __file__])
    # CI's log says where the screenshots are kept.
    print(f"screenshots: {WORK / 'report.png'} {WORK / 'many-sections.png'}")
    sys.exit(status)
