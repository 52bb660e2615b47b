#!/usr/bin/env python3
"""Our time over the peer's, from a benchmark program's JSON output.

Usage: bench/ratios.py OUT.json   (OUT.json from --benchmark_out=OUT.json)

Pairs every "Family/ours[/args]" with "Family/peer[/args]" (peer: the name
part that is neither "zel" nor starts with "zel_") and prints, per pair, the
ratio of the wall-time medians and each side's coefficient of variation, and
the ratios of the CPU-time and peak-RSS medians where the file has them (the
shared main writes cpu_time and peak_rss_kib).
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
        s = stats.setdefault(r["run_name"], {})
        s[r["aggregate_name"]] = r["real_time"]
        for key in ("cpu_time", "peak_rss_kib"):
            if key in r:
                s[r["aggregate_name"] + "_" + key] = r[key]
    rows = []
    for name, s in stats.items():
        parts = name.split("/")
        if len(parts) < 2 or not parts[1].startswith("zel"):
            continue
        for peer, p in stats.items():
            q = peer.split("/")
            if q[0] == parts[0] and q[2:] == parts[2:] and not q[1].startswith("zel"):
                extra = []
                for key in ("median_cpu_time", "median_peak_rss_kib"):
                    extra.append(s[key] / p[key] if key in s and key in p and p[key] else float("nan"))
                rows.append((name, peer, s["median"] / p["median"], s.get("cv", 0), p.get("cv", 0), *extra))
    print(f"{'ours':44} {'peer':34} {'wall':>6} {'cv ours':>8} {'cv peer':>8} {'cpu':>6} {'rss':>6}")
    for name, peer, ratio, cvo, cvp, cpu, rss in sorted(rows):
        print(f"{name:44} {peer:34} {ratio:6.2f} {cvo:8.1%} {cvp:8.1%} {cpu:6.2f} {rss:6.2f}")


if __name__ == "__main__":
    main(sys.argv[1])
