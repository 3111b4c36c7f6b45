"""Prints the benchmark results of scripts/bench as one Markdown table."""
import json
import pathlib
import sys

# (what, ours, anchor): names as Google Benchmark reports them.
PAIRS = [
    ("Digest of the example content", "BM_Digest", "BM_Md5OfDigestInput"),
    ("Build a block from 16 bytes", "BM_BuildBlock", "BM_Md5OfContent"),
    ("Parse a 512-byte block", "BM_ParseBlock", "BM_Md5OfBlock"),
    ("Window refresh, 1 camera", "BM_WindowRefresh/1", "BM_BareLibraryRefresh/1"),
    ("Window refresh, 16 cameras", "BM_WindowRefresh/16", "BM_BareLibraryRefresh/16"),
    ("Window refresh, 256 cameras", "BM_WindowRefresh/256", "BM_BareLibraryRefresh/256"),
    ("Window refresh, 1 camera", "BM_WindowRefresh/1", "BM_BareRefreshWithList/1"),
    ("Window refresh, 16 cameras", "BM_WindowRefresh/16", "BM_BareRefreshWithList/16"),
    ("Window refresh, 256 cameras", "BM_WindowRefresh/256", "BM_BareRefreshWithList/256"),
    ("aravis: enumerate", "BM_Enumerate/iterations:3", "BM_ArvUpdateDeviceList/iterations:3"),
    ("aravis: read 512 bytes", "BM_Read", "BM_ArvReadMemory"),
    ("aravis: write 512 bytes", "BM_Write", "BM_ArvWriteMemory"),
    ("tessavo-cli write --all, 256 simulated cameras", "BM_CliWriteAll", "BM_BareWriteAll"),
    ("tessavo-cli write --all, 16 fake GigE cameras", "BM_CliWriteAll/16/iterations:3/manual_time",
     "BM_CliList/16/iterations:3/manual_time"),
    ("tessavo-cli write --all, 64 fake GigE cameras", "BM_CliWriteAll/64/iterations:3/manual_time",
     "BM_CliList/64/iterations:3/manual_time"),
    ("tessavo-cli write --all, 250 fake GigE cameras", "BM_CliWriteAll/250/iterations:3/manual_time",
     "BM_CliList/250/iterations:3/manual_time"),
    ("tessavo-cli write --all --expect 16, 16 fake GigE cameras",
     "BM_CliWriteAllExpect/16/iterations:3/manual_time", "BM_CliList/16/iterations:3/manual_time"),
    ("tessavo-cli write --all --expect 64, 64 fake GigE cameras",
     "BM_CliWriteAllExpect/64/iterations:3/manual_time", "BM_CliList/64/iterations:3/manual_time"),
    ("tessavo-cli write --all --expect 250, 250 fake GigE cameras",
     "BM_CliWriteAllExpect/250/iterations:3/manual_time", "BM_CliList/250/iterations:3/manual_time"),
    ("tessavo-cli write --all --expect 64, 64 fake GigE cameras",
     "BM_CliWriteAllExpect/64/iterations:3/manual_time", "BM_ArvToolSixteenAtOnce/64/iterations:3/manual_time"),
    ("tessavo-cli write --all --expect 250, 250 fake GigE cameras",
     "BM_CliWriteAllExpect/250/iterations:3/manual_time", "BM_ArvToolSixteenAtOnce/250/iterations:3/manual_time"),
    ("tessavo-cli write --all, 16 fake GigE cameras, one held by another program",
     "BM_CliWriteAllOneHeld/16/iterations:3/manual_time", "BM_CliWriteAll/16/iterations:3/manual_time"),
    ("tessavo-cli write --ip, 16 fake GigE cameras", "BM_CliWriteIp/16/iterations:3/manual_time",
     "BM_CliList/16/iterations:3/manual_time"),
    ("tessavo-cli write --ip, 64 fake GigE cameras", "BM_CliWriteIp/64/iterations:3/manual_time",
     "BM_ArvToolSixteenAtOnce/64/iterations:3/manual_time"),
    ("tessavo-cli write --ip, 64 fake GigE cameras", "BM_CliWriteIp/64/iterations:3/manual_time",
     "BM_ArvToolOneAfterAnother/64/iterations:3/manual_time"),
    ("tessavo-cli write --ip, 250 fake GigE cameras", "BM_CliWriteIp/250/iterations:3/manual_time",
     "BM_CliList/250/iterations:3/manual_time"),
    ("tessavo-cli write --ip, 250 fake GigE cameras", "BM_CliWriteIp/250/iterations:3/manual_time",
     "BM_ArvToolSixteenAtOnce/250/iterations:3/manual_time"),
    ("tessavo-cli write --ip, 16 fake GigE cameras", "BM_CliWriteIp/16/iterations:3/manual_time",
     "BM_GvcpPlain/16/iterations:3/manual_time"),
    ("tessavo-cli write --ip, 250 fake GigE cameras", "BM_CliWriteIp/250/iterations:3/manual_time",
     "BM_GvcpPlain/250/iterations:3/manual_time"),
    ("tessavo-cli write --ip, 250 fake GigE cameras, CPU time", "BM_CliWriteIp/250/iterations:3/manual_time",
     "BM_GvcpPlain/250/iterations:3/manual_time", "cpu_s"),
    ("tessavo-cli write --transport usb3, 1 fake USB3 camera", "BM_CliUsb3Only/1/iterations:3/manual_time",
     "BM_CliGigESearch/1/iterations:3/manual_time"),
    ("tessavo-cli --version, spawn to exit", "BM_StartVersion/iterations:50/manual_time",
     "BM_StartQtCore/iterations:50/manual_time"),
    ("tessavo-cli digest hello, spawn to exit", "BM_StartDigest/iterations:50/manual_time",
     "BM_StartQtCore/iterations:50/manual_time"),
    ("Cold start to first paint", "BM_ColdStart/tessavo/iterations:10/manual_time",
     "BM_ColdStart/form/iterations:10/manual_time"),
    ("Cold start to first paint", "BM_ColdStart/tessavo/iterations:10/manual_time",
     "BM_ColdStart/bare/iterations:10/manual_time"),
]
ANCHORS = {
    "BM_Md5OfDigestInput": "MD5 of 37 bytes, as many",
    "BM_Md5OfContent": "MD5 of the same 16 bytes",
    "BM_Md5OfBlock": "MD5 of the same 512 bytes",
    "BM_BareLibraryRefresh": "the same library calls, bare",
    "BM_BareRefreshWithList": "the same calls, addItems of ready-made labels",
    "BM_ArvUpdateDeviceList": "arv_update_device_list",
    "BM_ArvReadMemory": "arv_device_read_memory",
    "BM_ArvWriteMemory": "arv_device_write_memory",
    "BM_ColdStart/form": "the same form in a bare program",
    "BM_BareWriteAll": "the same library calls, bare",
    "BM_CliList": "tessavo-cli list on the same network",
    "BM_CliWriteAll": "tessavo-cli write --all, none held, nothing expected",
    "BM_ArvToolSixteenAtOnce": "arv-tool -a IP control R[..]=.. (128 writes), 16 at once",
    "BM_ArvToolOneAfterAnother": "the same arv-tool, one camera after another",
    "BM_CliGigESearch": "one GigE search (tessavo-cli list --transport gige)",
    "BM_ColdStart/bare": "bare QMainWindow program",
    "BM_StartQtCore": "the smallest Qt Core program that prints a line",
    "BM_GvcpPlain": "a plain GVCP client (bench/gvcp_plain.c), every camera at once",
}
UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load(folder):
    """Each benchmark by name: the median of its repetitions where there were any."""
    found = {}
    for path in sorted(pathlib.Path(folder).glob("*.json")):
        try:
            benchmarks = json.loads(path.read_text()).get("benchmarks", [])
        except json.JSONDecodeError:
            continue  # a program whose benchmarks a filter left out
        for b in benchmarks:
            if b.get("error_occurred"):
                continue
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    found[b["run_name"]] = b
            else:
                found.setdefault(b["name"], b)
    return found


def seconds(b):
    return b["real_time"] * UNITS[b["time_unit"]]


def show(s):
    for unit in ("s", "ms", "us", "ns"):
        if s >= UNITS[unit] or unit == "ns":
            return f"{s / UNITS[unit]:.3g} {unit.replace('us', 'µs')}"


def anchor_name(name):
    for key, text in ANCHORS.items():
        if name.startswith(key):
            return text
    return name


def main():
    found = load(sys.argv[1])
    print("| measure | Tessavo | anchor | anchor time | ratio |")
    print("| --- | ---: | --- | ---: | ---: |")
    for what, ours, anchor, *counter in PAIRS:
        if ours not in found or anchor not in found or any(c not in found[ours] for c in counter):
            print(f"| {what} | not run | {anchor_name(anchor)} | | |")
            continue
        # Wall time, or the counter named (CPU seconds).
        a, b = ((found[ours][counter[0]], found[anchor][counter[0]]) if counter
                else (seconds(found[ours]), seconds(found[anchor])))
        print(f"| {what} | {show(a)} | {anchor_name(anchor)} | {show(b)} | {a / b:.2f} |")
    ours = found.get(PAIRS[-1][1])
    bare = found.get(PAIRS[-1][2])
    if ours and bare:
        a, b = ours["peak_rss_kb"], bare["peak_rss_kb"]
        print(f"| Peak resident memory at first paint | {a / 1024:.1f} MiB | bare QMainWindow program "
              f"| {b / 1024:.1f} MiB | {a / b:.2f} |")


main()
