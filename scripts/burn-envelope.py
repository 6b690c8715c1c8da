#!/usr/bin/env python3
"""The burn's envelope: flies Karvo-Lunar and Karvo-Molniya under both simulator
generations at several frame lengths, and with time acceleration pressed
during the ignition sequence and during the main burn, and prints a Markdown
table of the burn's largest attitude errors, the apoapsis error at cutoff,
what cut the burn, the exit status and the failed verdicts. A case that
gives the same row under both generations is shown once ("both").

    scripts/burn-envelope.py [--host build/release/apps/karvo-host] [--out FILE.md]

Each mission takes about a second of wall time (the 0.01 s frames about two);
the whole table is 76 missions. Runs go into a temporary folder that is
removed at the end.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

MISSIONS = ["Karvo-Lunar", "Karvo-Molniya"]
GENERATIONS = ["2024", "2016"]
FRAMES = [0.01, 0.02, 0.033, 0.05, 0.1, 0.2, 0.5]
WARPS = [2, 5, 10, 20, 50, 100]
# 30 s into the ignition sequence (its clock at -60 s, ullage motors firing)
# and 30 s into the main burn.
PHASES = ["ignition", "burn"]


def cases():
    for f in FRAMES:
        yield f"frames {f:g} s", ["--frame-length", f"{f:g}"], None
    for phase in PHASES:
        for w in WARPS:
            yield f"warp {w} at {phase}+30", [], f"AT PHASE {phase}+30 warp {w}\n"


def fly(host, scenario, gen, args, events, work):
    report = os.path.join(work, "report.json")
    if os.path.exists(report):
        os.remove(report)
    cmd = [host, "fly", scenario, "--simulator", gen, "--seed", "1", "--quiet", "--report", report]
    if events is not None:
        path = os.path.join(work, "events.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(events)
        cmd += ["--events", path]
    status = subprocess.run(cmd + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    try:
        with open(report, encoding="utf-8") as f:
            return status, json.load(f)
    except (OSError, ValueError):
        return status, None


def fmt(x, spec):
    return "-" if x is None else format(x, spec)


def row(scenario, gen, label, status, r):
    """One table row; gen is written as given."""
    att = (r or {}).get("attitude") or {}
    burn = (r or {}).get("burn") or {}
    failed = ", ".join((r or {}).get("failed_verdicts") or []) or "-"
    return (
        f"| {scenario} | " + gen + f" | {label} | {status} | {fmt(att.get('pitch_error_max_deg'), '.2f')} | "
        f"{fmt(att.get('yaw_error_max_deg'), '.2f')} | {fmt(att.get('bank_error_max_deg'), '.2f')} | "
        f"{fmt(burn.get('apoapsis_error_percent'), '+.3f')} | {burn.get('cut_by', '-')} | {failed} |"
    )


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default=os.path.join(here, "..", "build", "release", "apps", "karvo-host"))
    ap.add_argument("--out", help="write the table to this file instead of the standard output")
    a = ap.parse_args()

    lines = [
        "| Mission | Simulator | Case | Exit | Pitch max (°) | Yaw max (°) | Bank max (°) | Apoapsis error (%) | Cut by | Failed verdicts |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ]
    with tempfile.TemporaryDirectory(prefix="karvo-envelope-") as work:
        for scenario in MISSIONS:
            for label, args, events in cases():
                # One row when both generations give the same figures.
                rows = {}
                for gen in GENERATIONS:
                    status, r = fly(a.host, scenario, gen, args, events, work)
                    rows[gen] = row(scenario, "{gen}", label, status, r)
                if len(set(rows.values())) == 1:
                    lines.append(rows[GENERATIONS[0]].replace("{gen}", "both"))
                else:
                    lines += [rows[g].replace("{gen}", g) for g in GENERATIONS]
                print(lines[-1], file=sys.stderr)
    text = "\n".join(lines) + "\n"
    if a.out:
        with open(a.out, "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
