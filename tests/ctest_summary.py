#!/usr/bin/env python3
"""One summary of a ./dev test run, from the JUnit files that ctest writes per preset.

usage: ctest_summary.py PRESET=JUNIT_FILE ...   (a missing file: the preset did not get to its tests)
Prints per preset the test programs run, passed, failed and skipped, the test cases that GoogleTest
skipped inside programs that passed, and every failure with the end of its output. Exits 1 when a
program failed or a preset has no results.
"""
import re
import sys
import xml.etree.ElementTree as ET

OUTPUT_LINES = 60  # of each failed program's output: its failures and how it ended

GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] ([A-Za-z_][^\s,]*)", re.M)
GTEST_FAILURE = re.compile(r"^.*(Failure|FAILED|Expected|Which is|Value of|Actual|error|Error).*$", re.M)


def failure_excerpt(text):
    lines = text.rstrip().splitlines()
    if len(lines) <= OUTPUT_LINES:
        return lines
    # The lines that say what failed, wherever they are, then the end of the output.
    marked = [l for l in lines[:-OUTPUT_LINES // 2] if GTEST_FAILURE.match(l)][: OUTPUT_LINES // 2]
    return marked + ["    [...]"] + lines[-OUTPUT_LINES // 2:]


def main(args):
    results = []
    for arg in args:
        preset, _, path = arg.partition("=")
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError):
            results.append((preset, None))
            continue
        suite = root if root.tag == "testsuite" else root.find("testsuite")
        cases = [] if suite is None else suite.findall("testcase")
        results.append((preset, cases))

    bad = False
    failures = []
    lines = ["", "=" * 78, "Test summary (one line per preset; test programs, as ctest runs them)", "=" * 78]
    for preset, cases in results:
        if cases is None:
            lines.append(f"{preset:<14} NO RESULTS: configure, build or ctest did not finish")
            bad = True
            continue
        passed = failed = skipped = 0
        inner_skips = []
        for case in cases:
            name = case.get("name", "?")
            status = case.get("status", "")
            out = case.findtext("system-out") or ""
            if case.find("failure") is not None or status == "fail":
                failed += 1
                failures.append((preset, name, out))
            elif case.find("skipped") is not None or status in ("notrun", "disabled"):
                skipped += 1
                why = case.find("skipped")
                inner_skips.append(f"{name} (program skipped: {why.get('message', '') if why is not None else status})")
            else:
                passed += 1
                inner_skips += [f"{name}: {t}" for t in dict.fromkeys(GTEST_SKIPPED.findall(out))]
        bad = bad or failed > 0
        lines.append(f"{preset:<14} run {len(cases):3}   passed {passed:3}   failed {failed:3}   skipped {skipped:3}")
        for s in inner_skips:
            lines.append(f"{'':14}   skipped: {s}")
    if failures:
        lines += ["", "Failures (each program runs once; there are no re-runs):"]
        for preset, name, out in failures:
            lines += ["", f"--- {preset}: {name}"]
            lines += ["    " + l for l in failure_excerpt(out)]
    lines.append("")
    lines.append("RESULT: " + ("FAILED" if bad else "all test programs passed on their first run"))
    print("\n".join(lines))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
