# SPDX-License-Identifier: Apache-2.0
"""What scripts/bench and scripts/bench-flash share: program runs timed from
outside, the simulator, paired rounds and their medians, verdicts that a
failed run cannot pass, the machine's load, and the baseline build.

Paired rounds: a figure that compares a program with a reference (the C
client, or the same program built from a baseline revision) comes from at
least MIN_ROUNDS rounds on the same link in one run, the members of each
round taking turns (program, reference, program, reference ...). Each round
gives one ratio; the median of the ratios is the figure and the verdict's
basis, shown with the smallest and the largest. A round in which any member
failed makes the whole row FAILED: its figures are still shown, but no
verdict is met.
"""
import os
import shutil
import subprocess
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
OUT = os.path.join(ROOT, "build", "bench")
# Ratios need this many paired rounds before they get a verdict.
MIN_ROUNDS = 7
GNU_TIME = "/usr/bin/time"
# A run that takes longer than this has hung.
RUN_TIMEOUT_S = 600


def program(build, room, name):
    return os.path.join(build, room, name)


SIM = program(BUILD, "sim", "VORAsim")
TOOL = program(BUILD, "tool", "VORA")
TOP = program(BUILD, "top", "VORAtop")
UPDATER = program(BUILD, "updater", "VORAUpdater")
REFERENCE_CLIENT = program(BUILD, os.path.join("tests", "reference"), "reference_client")

# ---- link framing ------------------------------------------------------------

START_BYTE = 0x11


def crc16(data):
    """The link's CRC: polynomial 0x1021, start value 0, over length and payload."""
    value = 0
    for byte in data:
        value ^= byte << 8
        for _ in range(8):
            value = ((value << 1) ^ 0x1021) if value & 0x8000 else value << 1
            value &= 0xFFFF
    return value


def frame(payload):
    body = bytes([len(payload)]) + bytes(payload)
    value = crc16(body)
    return bytes([START_BYTE]) + body + bytes([value & 0xFF, value >> 8])


# ---- running programs --------------------------------------------------------

class Run:
    """One finished program run: status, output, wall time, CPU and peak memory."""

    def __init__(self, status, out, err, seconds, cpu, maxrss_kib):
        self.status = status
        self.out = out
        self.err = err
        self.seconds = seconds
        self.cpu = cpu
        self.maxrss_kib = maxrss_kib


def run(command, timeout=RUN_TIMEOUT_S, measure_memory=False):
    """Runs a program with stdin closed; wall time from the start to its end and
    CPU time (user + system) from wait4. A program and its reference are started
    the same way, so that the start costs both alike. A child forked from this
    interpreter would report the interpreter's memory as its peak, so with
    measure_memory GNU time (a small program that forks it) measures that."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as rss:
        wrapped = command
        if measure_memory and os.path.exists(GNU_TIME):
            wrapped = [GNU_TIME, "-f", "%M", "-o", rss.name] + command
        start = time.monotonic()
        child = subprocess.Popen(wrapped, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        killer = threading.Timer(timeout, child.kill)
        killer.start()
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.monotonic() - start
        killer.cancel()
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        words = rss.read().split()
        maxrss = int(words[-1]) if words and words[-1].isdigit() else None
        return Run(child.returncode, out.read().decode("latin-1"), err.read().decode("latin-1"),
                   seconds, usage.ru_utime + usage.ru_stime, maxrss)


class Sim:
    """VORAsim on its own pseudo-terminal, stopped when the block ends."""

    def __init__(self, *args, trace=None, sim=SIM):
        self.args = list(args)
        self.trace = trace
        self.sim = sim

    def __enter__(self):
        command = [self.sim] + self.args
        if self.trace:
            command += ["-t", self.trace]
        self.process = subprocess.Popen(command + [os.devnull], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.port = self.process.stdout.readline().strip()
        if not self.port.startswith("/dev/"):
            self.process.kill()
            self.process.wait()
            raise RuntimeError("VORAsim did not start")
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


# ---- paired rounds -------------------------------------------------------------

def exit_text(status):
    """Why a run's exit status is not success, as a row shows it."""
    if status < 0:
        return "killed by signal %d" % -status
    return "exit status %d" % status


def median(values):
    ordered = sorted(values)
    if not ordered:
        return None
    middle = len(ordered) // 2
    if len(ordered) % 2:
        return ordered[middle]
    return (ordered[middle - 1] + ordered[middle]) / 2


class Spread:
    """Median, smallest and largest of one figure over the rounds."""

    def __init__(self, values):
        self.values = [value for value in values if value is not None]
        self.median = median(self.values)
        self.low = min(self.values) if self.values else None
        self.high = max(self.values) if self.values else None

    def show(self, form="%.3f"):
        if self.median is None:
            return "missing"
        return (form + " (min " + form + ", max " + form + ", %d rounds)") % (
            self.median, self.low, self.high, len(self.values))


def ratios(numerators, denominators):
    """Per round: numerator / denominator, None where either is missing."""
    return [a / b if a is not None and b else None for a, b in zip(numerators, denominators)]


# ---- verdicts --------------------------------------------------------------------

AT_LEAST = ">="
AT_MOST = "<="


def verdict(value, relation, target, failures=None, rounds=None):
    """The verdict on a figure. A failure, a missing figure or too few rounds
    never meets a target; <= and >= are strict about the last digit."""
    goal = "target %s %s" % (relation, ("%g" % target))
    if failures:
        return "%s: FAILED (%s)" % (goal, failures)
    if value is None:
        return "%s: FAILED (figure missing)" % goal
    if rounds is not None and rounds < MIN_ROUNDS:
        return "%s: no verdict (%d rounds, %d needed)" % (goal, rounds, MIN_ROUNDS)
    met = value >= target if relation == AT_LEAST else value <= target
    # A value that the table's three places round onto the target is shown
    # closer, so that "0.950 ... missed" does not read as a mistake.
    rounded_onto = value != target and "%.3f" % value == "%.3f" % target
    close = " at %.5f" % value if rounded_onto else ""
    return "%s: %s%s" % (goal, "met" if met else "missed", close)


# ---- the machine -------------------------------------------------------------------

def load_text():
    one, five, fifteen = os.getloadavg()
    return "%.2f %.2f %.2f" % (one, five, fifteen)


def cpus_text():
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) == (os.cpu_count() or 0):
        return "not pinned (all %d CPUs)" % len(allowed)
    return "pinned to CPUs %s" % ",".join(str(cpu) for cpu in allowed)


def pin(cpus):
    """The programs and the simulator inherit it: wake-ups stay on these CPUs."""
    if cpus:
        os.sched_setaffinity(0, cpus)


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        if "-" in part:
            first, last = part.split("-")
            cpus.update(range(int(first), int(last) + 1))
        else:
            cpus.add(int(part))
    return cpus


# ---- the baseline -----------------------------------------------------------------

BASELINE_PROGRAMS = ["VORAUpdater", "VORA"]


def baseline(rev):
    """BENCH_BASELINE=<git rev>: that revision's release build, made in a scratch
    tree under build/ (git archive of the revision, so no checkout or worktree of
    the repository changes). Returns {"rev", "updater", "tool"} or None."""
    if not rev:
        return None
    sha = subprocess.run(["git", "-C", ROOT, "rev-parse", "--verify", rev + "^{commit}"],
                         capture_output=True, text=True)
    if sha.returncode != 0:
        raise SystemExit("BENCH_BASELINE=%s: no such revision" % rev)
    sha = sha.stdout.strip()
    tree = os.path.join(ROOT, "build", "baseline", sha[:12])
    build = os.path.join(tree, "build", "release")
    done = os.path.join(tree, ".built")
    if not os.path.exists(done):
        if os.path.exists(tree):
            shutil.rmtree(tree)
        os.makedirs(tree)
        archive = subprocess.Popen(["git", "-C", ROOT, "archive", "--format=tar", sha],
                                   stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", tree], stdin=archive.stdout, check=True)
        if archive.wait() != 0:
            raise SystemExit("BENCH_BASELINE=%s: git archive failed" % rev)
        subprocess.run(["cmake", "--preset", "release"], cwd=tree, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "release", "-j4", "--target"]
                       + BASELINE_PROGRAMS, cwd=tree, check=True, stdout=subprocess.DEVNULL)
        open(done, "w").close()
    return {"rev": "%s (%s)" % (rev, sha[:12]),
            "updater": program(build, "updater", "VORAUpdater"),
            "tool": program(build, "tool", "VORA")}


# ---- the table -------------------------------------------------------------------

def show_number(value, form=None):
    if value is None:
        return "missing"
    if form:
        return form % value
    if isinstance(value, float):
        return "%.3f" % value if abs(value) < 10 else "{:,.0f}".format(value)
    if isinstance(value, int):
        return "{:,}".format(value)
    return str(value)


class Table:
    """Rows of figures: printed as they come, then written as CSV and Markdown.
    A Spread shows its median as the value and its range in the note."""

    def __init__(self):
        self.rows = []

    def add(self, section, figure, setting, value, unit, note="", form=None):
        spread = ""
        if isinstance(value, Spread):
            if value.median is not None:
                spread = "min %s, max %s, %d rounds" % (
                    show_number(value.low, form), show_number(value.high, form),
                    len(value.values))
            value = value.median
        text = show_number(value, form)
        note = "; ".join(part for part in (spread, note) if part)
        self.rows.append((section, figure, setting, text, unit, note))
        print("  %-48s %-22s %12s %-5s %s" % (figure, setting, text, unit, note), flush=True)

    def write(self, folder):
        import csv
        with open(os.path.join(folder, "results.csv"), "w", newline="") as out:
            writer = csv.writer(out)
            writer.writerow(["section", "figure", "setting", "value", "unit", "note"])
            writer.writerows(self.rows)
        with open(os.path.join(folder, "results.md"), "w") as out:
            out.write("| Section | Figure | Setting | Value | Range, verdict |\n"
                      "|---|---|---|---|---|\n")
            shown = None
            for section, figure, setting, text, unit, note in self.rows:
                out.write("| %s | %s | %s | %s | %s |\n" % (
                    section if section != shown else "", figure, setting,
                    (text + " " + unit).strip(), note.replace("|", "/")))
                shown = section
