"""Prints scripts/bench's table from what its measurements left in RESULTS_DIR: each figure
next to a baseline measured in the same run, and their ratio.

usage: report.py RESULTS_DIR
"""

import json
import os
import statistics
import subprocess
import sys
import time


class Table:
    def __init__(self):
        self.rows = []

    def ratio(self, label, value, unit, base_label, base):
        """A figure and its baseline, in the same unit."""
        self.rows.append((label, f"{value:.3g} {unit}", base_label, f"{base:.3g} {unit}", f"{value / base:.2f}"))

    def pair(self, label, value, base_label, base):
        """Two figures side by side that make no ratio (counts, differences)."""
        self.rows.append((label, value, base_label, base, ""))

    def print(self):
        print(f"{'figure':42} {'value':>10}   {'baseline':30} {'value':>10} {'ratio':>6}")
        for r in self.rows:
            print(f"{r[0]:42} {r[1]:>10}   {r[2]:30} {r[3]:>10} {r[4]:>6}")


def load(out, name):
    with open(os.path.join(out, name)) as f:
        return json.load(f)


def blocks(table, out):
    runs = load(out, "blocks.json")["benchmarks"]
    median = {r["run_name"]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
    unit = next(r["time_unit"] for r in runs)
    second = median["hubFullBlock"] * 93.75  # the hub's work on a second of 48 kHz blocks
    for label, name, base_label, base in (
            ("hub block 512x2 @48k (all taps)", "hubFullBlock", "copying the block", median["copyBlock"]),
            ("hub block 512x2 @48k (all taps)", "hubFullBlock", "two filters alone", median["twoFiltersAlone"]),
            ("computeSpectrum per frame", "computeSpectrumFrame", "FFT alone", median["fftAlone"]),
            ("computeSpectrum, log axis + peak hold + averaging", "computeSpectrumFrameAllOptions", "default frame",
             median["computeSpectrumFrame"]),
            ("spectrum bars drawn, a frame of noise", "spectrumBarsFrameOfNoise", "drawn whole",
             median["spectrumBarsWholeRedraw"]),
            ("converting 1 s 44.1 -> 48 kHz", "convertSecondCdTo48k", "hub on 1 s of blocks", second),
            ("loudness of 1 s @48k (M, S, I, LRA, true peak)", "loudnessOfOneSecond", "hub on 1 s of blocks", second),
            ("true peak of 1 s @48k noise (ours)", "truePeakOfOneSecond", "libebur128's own",
             median["libebur128TruePeakOfOneSecond"])):
        table.ratio(label, median[name], unit, base_label, base)
    # A frame every 40 ms tick: 25 a second, at each resolution (dBFS, logarithmic axis).
    for points in (1024, 4096, 16384, 32768):
        table.ratio(f"spectrum, 1 s at {points:,} points", 25 * median[f"computeSpectrumFrameAtPoints/{points}"], unit,
                    "hub on 1 s of blocks", second)
    music = next(r for r in runs if r["run_name"].startswith("truePeakOfMusicBothWays"))
    table.pair("true peak of the music, ours / libebur128", f"{music['oursDbtp']:.3f} dB", "difference",
               f"{music['oursDbtp'] - music['libebur128Dbtp']:+.4f} dB")


def loading(table, out):
    """Lumetra's load of 10 minutes with the whole waveform, against the reference
    decoders decoding the same file to nothing; returns the memory each load grew by."""
    media = os.path.join(os.path.dirname(out), "bench-media")

    def timed(command):
        start = time.monotonic()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        return time.monotonic() - start

    with open(os.path.join(out, "load.jsonl")) as f:
        loads = [json.loads(line) for line in f]
    references = {"flac": ["flac", "-d", "-s", "-c", os.path.join(media, "ten-minutes.flac")],
                  "mp3": ["mpg123", "-q", "-s", os.path.join(media, "ten-minutes.mp3")]}
    for _ in range(3):
        for ext, command in references.items():
            loads.append({"reference": ext, "seconds": timed(command)})
    for ext, name in (("flac", "flac -d"), ("mp3", "mpg123")):
        ours = statistics.median(entry["seconds"] for entry in loads if entry.get("file", "").endswith(ext))
        theirs = statistics.median(entry["seconds"] for entry in loads if entry.get("reference") == ext)
        table.ratio(f"load 10 min {ext} + whole waveform", ours, "s", name, theirs)
    return [entry["rssAfterMB"] - entry["rssBeforeMB"] for entry in loads if "file" in entry]


def spectrogram(table, out):
    """The overview's spectrogram of the 10-minute FLAC alone, one channel and both, against
    flac -d decoding it to nothing; both pinned to one core, alternately in this run.
    Returns the spectrogram's memory: the most the process grew while computing it."""
    media = os.path.join(os.path.dirname(out), "bench-media")
    with open(os.path.join(out, "spectrogram.jsonl")) as f:
        runs = [json.loads(line) for line in f]
    reference = statistics.median(entry["seconds"] for entry in runs if entry.get("reference") == "flac")
    for channel in ("left", "both"):
        ours = statistics.median(entry["seconds"] for entry in runs if entry.get("channel") == channel)
        table.ratio(f"spectrogram of 10 min flac, {channel}", ours, "s", "flac -d, one core", reference)
    return max(entry["rssPeakMB"] - entry["rssBeforeMB"] for entry in runs if "channel" in entry)


# The playing measurements: the key in players.json and how its rows are named.
PLAYING = (("media", ""), ("media60Hz", ", 60 Hz screen"), ("media60HzNoListener", ", 60 Hz, no listener"))


def players(table, out):
    players = load(out, "players.json")
    worst = {}
    for key, where in PLAYING:
        for name, pair in players.get(key, {}).items():
            lum, aud = pair["lumetra"], pair["audacious"]
            table.ratio(f"CPU % playing {name}{where}", lum["cpuPlaying"], "%", "Audacious + spectrum", aud["cpuPlaying"])
            if key == "media":
                table.ratio(f"RSS while playing {name}", lum["rssMB"], "MB", "Audacious + spectrum", aud["rssMB"])
            ratio = lum["cpuPlaying"] / aud["cpuPlaying"]
            if ratio > worst.get(key, ("", 0.0))[1]:
                worst[key] = (name, ratio)
    for name, pair in players.get("media48kServer", {}).items():
        lum = pair["lumetra"]
        table.ratio(f"CPU % playing {name}, 48 kHz server", lum["cpuPlaying"], "%", "Audacious + spectrum",
                    pair["audacious"]["cpuPlaying"])
        table.ratio(f"CPU % playing {name}, 48 kHz server", lum["cpuPlaying"], "%", "Lumetra at 44.1 kHz",
                    players["media"][name]["lumetra"]["cpuPlaying"])
    for name, measured in players.get("scale2", {}).items():
        table.ratio(f"CPU % playing {name}, desktop scale 2", measured["cpuPlaying"], "%", "Lumetra at scale 1",
                    players["media"][name]["lumetra"]["cpuPlaying"])
    first = next(iter(players["media"].values()))["lumetra"]
    table.ratio("CPU % stopped, file loaded", first["cpuStoppedLoaded"], "%", "empty JUCE window, idle",
                players["emptyJuceWindow"]["cpuIdle"])
    rest = players["atRest60HzNoListener"]
    for key, label in (("restLoaded", "file loaded, stopped"), ("restNoFile", "no file")):
        lum, aud = rest["lumetra"][key], rest["audacious"][key]
        table.ratio(f"CPU % at rest, {label}, 60 Hz", lum["cpu"], "%", "Audacious, same", max(aud["cpu"], 0.001))
        table.pair(f"switches/s at rest, {label}, 60 Hz", f"{lum['switchesPerSecond']:.0f}", "Audacious, same",
                   f"{aud['switchesPerSecond']:.0f}")
    load_run = players["underLoad"]
    table.pair(f"silent 10-ms windows, {load_run['seconds']} s loaded", str(load_run["lumetra"]), "Audacious, same load",
               str(load_run["audacious"]))
    return players, first, worst


def by_thread(players, out):
    print("CPU by thread while playing (% of a core): message / audio / other threads")
    print(f"screenshots of each player as measured: {out}/players-*.png")
    for key, where in PLAYING:
        for name, pair in players[key].items():
            t, a = pair["lumetra"]["cpuByThread"], pair["audacious"]["cpuByThread"]
            print(f"  {name + where:34} Lumetra {t['message']:5.2f} / {t['audio']:4.2f} / {t['other']:4.2f}"
                  f"   Audacious {a['message']:5.2f} / - / {a['other']:4.2f}")
    print("Context switches a second while playing, all threads: Lumetra / Audacious")
    for key, where in PLAYING:
        for name, pair in players[key].items():
            print(f"  {name + where:34} {pair['lumetra']['switchesPerSecond']:7.0f} / "
                  f"{pair['audacious']['switchesPerSecond']:7.0f}")


def spread(values):
    known = [v for v in values if v is not None]
    if not known:
        return "not measured"
    missed = f", {len(values) - len(known)} not seen" if len(known) < len(values) else ""
    return f"{statistics.median(known):+.0f} ({min(known):+.0f}..{max(known):+.0f}){missed}"


def lags(out):
    print()
    print("Heard after the action, and the display from the sound (+ later, - earlier), in ms:")
    print(f"median (least..most) of each player's runs; screenshots: {out}/lags-*.png")
    print(f"{'':30} {'Lumetra':>26}   {'Audacious':>26}")
    for server, measured in load(out, "lags.json").items():
        for action, label in (("play", "Play heard"), ("seek", "seek heard"), ("stop", "Stop silent"),
                              ("display", "display lit"), ("volume", "volume 100->10 heard")):
            print(f"{server + ' ' + label:30} {spread(measured['lumetra'][action]):>26}   "
                  f"{spread(measured['audacious'][action]):>26}")


def drift(out):
    print()
    print("Lumetra's meter from the sound over three minutes of 1-s bursts, in ms: median (least..most)")
    for server, measured in load(out, "drift.json").items():
        last = measured["bursts"][-1]["at"]
        for label, chosen in (("first 30 s", [b for b in measured["bursts"] if b["at"] < 30]),
                              ("last 30 s", [b for b in measured["bursts"] if b["at"] >= last - 30])):
            print(f"{server + ' ' + label:32} lit {spread([b['lit'] for b in chosen]):>22}   "
                  f"dark {spread([b['dark'] for b in chosen]):>22}")
        print(f"{server + ' missed graph cycles':32} {measured['missed_cycles']}")


def main(out):
    table = Table()
    blocks(table, out)
    grow = loading(table, out)
    spectrogram_mb = spectrogram(table, out)
    players_measured, first, worst = players(table, out)
    table.print()
    print()
    by_thread(players_measured, out)
    print(f"{'start to first painted window':36} {first['firstPaintSeconds']:>9.2f}s")
    print(f"{'shared libraries mapped at start':36} {first['librariesAtStart']:>9}")
    print(f"{'empty JUCE window RSS':36} {players_measured['emptyJuceWindow']['rssMB']:>8.1f}MB")
    print(f"{'RSS growth per 10-min load (median)':36} {statistics.median(grow):>8.1f}MB")
    print(f"{'RSS growth for its spectrogram (max)':36} {spectrogram_mb:>8.1f}MB")
    print("worst playing CPU against Audacious: " + "; ".join(
        f"{ratio:.2f}x ({name}{where})" for key, where in PLAYING if key in worst for name, ratio in [worst[key]]))
    lags(out)
    drift(out)


if __name__ == "__main__":
    main(sys.argv[1])
