#!/usr/bin/env python3
"""Our time over the peer's, from a benchmark program's JSON output.

Usage: bench/ratios.py OUT.json   (OUT.json from --benchmark_out=OUT.json)

Pairs every "Family/ours[/args]" with "Family/peer[/args]" (peer: the name
part that is neither "zel" nor starts with "zel_") and prints, per pair, the
ratio of the medians and each side's coefficient of variation.
"""
import json
import sys


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    stats = {}
    for r in runs:
        if r.get("run_type") != "aggregate":
            continue
        stats.setdefault(r["run_name"], {})[r["aggregate_name"]] = r["real_time"]
    rows = []
    for name, s in stats.items():
        parts = name.split("/")
        if len(parts) < 2 or not parts[1].startswith("zel"):
            continue
        for peer, p in stats.items():
            q = peer.split("/")
            if q[0] == parts[0] and q[2:] == parts[2:] and not q[1].startswith("zel"):
                rows.append((name, peer, s["median"] / p["median"], s.get("cv", 0), p.get("cv", 0)))
    print(f"{'ours':44} {'peer':34} {'ours/peer':>9} {'cv ours':>8} {'cv peer':>8}")
    for name, peer, ratio, cvo, cvp in sorted(rows):
        print(f"{name:44} {peer:34} {ratio:9.2f} {cvo:8.1%} {cvp:8.1%}")


if __name__ == "__main__":
    main(sys.argv[1])
