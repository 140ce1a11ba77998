#!/usr/bin/env python3
"""Counts the GoogleTest cases that ran, from the XML files the test programs
wrote (one per ctest test; ctest runs the cases of a suite in one process, so
its own count is of processes, not cases), and the test processes that wrote
none: a process that died before it wrote its file, or was never started.
Exits with 1 when there is such a process or a failed case.
   scripts/count-test-cases.py RESULTS_DIR TESTS_JSON
TESTS_JSON is what `ctest --show-only=json-v1` printed for the tests that ran:
each test whose command names an XML file below RESULTS_DIR is expected to
have written it. A process that wrote none ended before it could (a crash,
ctest's time-out) or never ran (a fixture it required failed)."""
import json
import pathlib
import sys
import xml.etree.ElementTree as ElementTree

OUTPUT_OPTION = "--gtest_output=xml:"


def expected_results(listing, results):
    """The XML file each listed test is to write below results, by test name."""
    expected = {}
    for test in json.loads(pathlib.Path(listing).read_text())["tests"]:
        for word in test.get("command", []):
            if word.startswith(OUTPUT_OPTION):
                path = pathlib.Path(word[len(OUTPUT_OPTION):]).resolve()
                if path.parent == results:
                    expected[test["name"]] = path
    return expected


def main(results, listing):
    results = pathlib.Path(results).resolve()
    ran = failed = skipped = files = 0
    silent = []
    for name, path in sorted(expected_results(listing, results).items()):
        if not path.exists():
            silent.append(f"{name}: it wrote no file")
            continue
        try:
            root = ElementTree.parse(path).getroot()
        except ElementTree.ParseError as error:
            silent.append(f"{name}: its file is cut short ({error})")
            continue
        files += 1
        for case in root.iter("testcase"):
            if case.get("status") != "run":
                continue
            ran += 1
            if case.find("failure") is not None:
                failed += 1
            elif case.find("skipped") is not None or case.get("result") == "skipped":
                skipped += 1
    print(f"{ran} test cases ran in {files} test processes: {ran - failed - skipped} passed, "
          f"{failed} failed, {skipped} skipped; {len(silent)} test processes wrote no result")
    for name in silent:
        print(f"  no result from {name}")
    return 1 if silent or failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
