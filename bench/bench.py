#!/usr/bin/env python3
"""Benchmark natjoin against a coreutils pipeline, sqlite3 and DuckDB.

Generates each workload (deterministic, scaled by --scale), runs the tools on
it several times, checks that they agree on the result rows, and prints the
median wall time, the ratios, and natjoin's peak memory beside twice the input
plus 40 bytes per result row. The floor is what any tool must do: read the
input, write a file of natjoin's output size and flush it to disk.

DuckDB runs through its npm package, once installed beside this script:
    npm install --prefix bench     # bench/node_modules/@duckdb/node-api

    bench/bench.py --natjoin build/natjoin [--scale 1.0] [--runs 5] [--only NAME]
    bench/bench.py --natjoin build/natjoin --scaling   # natjoin alone, at 1/8 to 10 times the size
    bench/bench.py --write FOLDER [--only NAME]       # the inputs alone, FOLDER/NAME.txt
    bench/bench.py --mechanisms [--scale 1.0]         # each mechanism's gain: natjoin with and without it
    bench/bench.py --natjoin build/natjoin --memory 64M [--no-sqlite]
        # natjoin within a budget, beside natjoin in memory, coreutils, sqlite3, and DuckDB
        # under the same memory_limit (its temporary files in the workload's folder)
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time


class Table:
    def __init__(self, name, columns, rows):
        self.name = name
        self.columns = columns  # [(name, "int" | "text")]
        self.rows = rows        # [[str]], or Rows


class Rows:
    """Rows made on demand, the same on each pass, so that a table of a
    hundred million rows need not be held in memory."""

    def __init__(self, count, seed, make):
        self.count, self.seed, self.make = count, seed, make

    def __len__(self):
        return self.count

    def __iter__(self):
        rng = random.Random(self.seed)
        return (self.make(rng, i) for i in range(self.count))


def many_to_one(scale, missing_titles=False):
    n, d = int(1_000_000 * scale), 1000
    emp = Table("Emp", [("id", "int"), ("name", "text"), ("dept", "int")],
                Rows(n, 1, lambda rng, i: [str(i), "'n%d'" % rng.randrange(100_000), str(rng.randrange(1, d + 1))]))
    rng = random.Random(11)
    titles = [("" if missing_titles and rng.random() < 0.1 else "'T%d'" % t) for t in range(d)]
    dept = Table("Dept", [("dept", "int"), ("title", "text")], [[str(t + 1), titles[t]] for t in range(d)])
    return [emp, dept], ["Emp", "Dept"]


def many_to_many(scale):
    rng = random.Random(2)
    n, keys = int(300_000 * scale), max(1, int(100_000 * scale))
    left = [[str(rng.randrange(keys)), str(rng.randrange(1000))] for _ in range(n)]
    right = [[str(rng.randrange(keys)), str(rng.randrange(1000))] for _ in range(n)]
    left += left[: n // 100]  # some duplicate rows
    return [Table("L", [("k", "int"), ("a", "int")], left), Table("R", [("k", "int"), ("b", "int")], right)], ["L", "R"]


def three_tables(scale):
    rng = random.Random(3)
    na, nb, nc = int(200_000 * scale), int(200_000 * scale), int(50_000 * scale)
    a = Table("A", [("a", "int"), ("b", "int")], [[str(i), str(rng.randrange(nb))] for i in range(na)])
    b = Table("B", [("b", "int"), ("c", "int")], [[str(i), str(rng.randrange(nc))] for i in range(nb)])
    c = Table("C", [("c", "int"), ("d", "int")], [[str(i), str(rng.randrange(1_000_000))] for i in range(nc)])
    return [a, b, c], ["A", "B", "C"]


def text_key(scale):
    rng = random.Random(4)
    n, keys = int(500_000 * scale), max(1, int(50_000 * scale))
    left = Table("Visit", [("city", "text"), ("visitor", "int")],
                 [["'city%06d'" % rng.randrange(keys), str(i)] for i in range(n)])
    right = Table("City", [("city", "text"), ("pop", "int")],
                  [["'city%06d'" % k, str(rng.randrange(10_000_000))] for k in range(keys)])
    return [left, right], ["Visit", "City"]


def product(scale):
    rng = random.Random(5)
    n = max(1, int(1000 * scale ** 0.5))
    x = Table("X", [("x", "int"), ("xs", "text")], [[str(i), "'x%d'" % rng.randrange(100)] for i in range(n)])
    y = Table("Y", [("y", "int")], [[str(i)] for i in range(n)])
    return [x, y], ["X", "Y"]


def mixed_value(rng, quote_all):
    """A text value of a column with missing values: 10% empty, 5% negative, 2% zero."""
    x = rng.random()
    value = "" if x < 0.10 else str(-rng.randrange(1, 1000)) if x < 0.15 else "0" if x < 0.17 else None
    if value is None:
        return "'w%d'" % rng.randrange(10_000_000)
    return "'%s'" % value if quote_all else value


def text_first(scale, quote_all):
    """Many-to-one, with a first column (by name) of quoted text that has missing values."""
    rng = random.Random(6)
    n, d = int(1_000_000 * scale), 1000
    emp = Table("Emp", [("alias", "text"), ("id", "int"), ("dept", "int")],
                [[mixed_value(rng, quote_all), str(i), str(rng.randrange(1, d + 1))] for i in range(n)])
    dept = Table("Dept", [("dept", "int"), ("title", "text")], [[str(t + 1), "'T%d'" % t] for t in range(d)])
    return [emp, dept], ["Emp", "Dept"]


def mixed_product(scale, quote_all):
    rng = random.Random(7)
    n = max(1, int(1000 * scale ** 0.5))
    x = Table("X", [("a", "text"), ("x", "int")], [[mixed_value(rng, quote_all), str(i)] for i in range(n)])
    y = Table("Y", [("y", "int")], [[str(i)] for i in range(n)])
    return [x, y], ["X", "Y"]


def alternating(scale):
    """join(A) of one column alternating 'a' and an empty value."""
    n = int(100_000 * scale)
    return [Table("A", [("v", "text")], [["'a'" if i % 2 else ""] for i in range(n)])], ["A"]


def no_columns(scale):
    """join(A) of a table without columns: one row."""
    return [Table("A", [], [["1"] for _ in range(int(70_000 * scale))])], ["A"]


MIX = 0x9E3779B97F4A7C15
MUL = 0xD6E8FEB86659FD93
MASK = 2 ** 64 - 1


def mix_bits(x):
    for step in range(2):
        x ^= x >> 32
        x = (x * MUL) & MASK
    return x ^ (x >> 32)


def unmix_bits(x):
    inverse = pow(MUL, -1, 2 ** 64)
    for step in range(2):
        x ^= x >> 32
        x = (x * inverse) & MASK
    return x ^ (x >> 32)


def keyed(scale, crafted):
    """L and R on one quoted key of 17 bytes: a counter, 8 more bytes, a quote.
    Crafted: the 8 bytes make every key hash alike under natjoin's hash with a
    known seed. Otherwise they are random."""
    rng = random.Random(8)
    n = int(80_000 * scale)
    keys, counter = [], 0
    while len(keys) < n:
        first = ("'%07d" % counter).encode()
        counter += 1
        state = mix_bits((MIX ^ 17) ^ int.from_bytes(first, "little"))
        second = (unmix_bits(0x0123456789ABCDEF) ^ state) if crafted else rng.getrandbits(64)
        middle = second.to_bytes(8, "little")
        if any(b in middle for b in b',\n\r"\0'):
            continue
        keys.append((first + middle + b"'").decode("latin-1"))
    shuffled = keys[:]
    rng.shuffle(shuffled)
    left = Table("L", [("k", "text"), ("v", "int")], [[k, str(i)] for i, k in enumerate(keys)])
    right = Table("R", [("k", "text"), ("w", "int")], [[k, str(i)] for i, k in enumerate(shuffled)])
    return [left, right], ["L", "R"]


WORKLOADS = {
    "many-to-one": lambda s: many_to_one(s),
    "many-to-many": many_to_many,
    "three tables": three_tables,
    "text key": text_key,
    "product": product,
    "missing values": lambda s: many_to_one(s, missing_titles=True),
    "text first, mixed": lambda s: text_first(s, quote_all=False),
    "text first, all quoted": lambda s: text_first(s, quote_all=True),
    "product, mixed first": lambda s: mixed_product(s, quote_all=False),
    "product, all quoted": lambda s: mixed_product(s, quote_all=True),
    "'a' and empty": alternating,
    "no columns": no_columns,
    "crafted keys": lambda s: keyed(s, crafted=True),
    "random keys": lambda s: keyed(s, crafted=False),
}
# Workloads that the other tools cannot take: no columns, or bytes their
# readers would misread.
NATJOIN_ONLY = {"no columns", "crafted keys", "random keys"}


def result_columns(tables, names):
    """The natural join's columns in natjoin's order: (name, kind), by name."""
    seen = {}
    for name in names:
        for column, kind in next(t for t in tables if t.name == name).columns:
            seen.setdefault(column, kind)
    return sorted(seen.items(), key=lambda item: item[0].encode())


def write_rows(f, rows, empty):
    """Writes rows as lines of comma-separated values, in batches; a row
    without text is written as `empty`."""
    batch = []
    for r in rows:
        batch.append((",".join(r) or empty) + "\n")
        if len(batch) == 100_000:
            f.write("".join(batch))
            batch.clear()
    f.write("".join(batch))


def write_inputs(folder, tables, names, path="input.txt", csv=True):
    with open(os.path.join(folder, path), "w", encoding="latin-1") as f:
        f.write("join(%s)\n" % ", ".join(names))
        for t in tables:
            f.write("\n%s(%s)\n" % (t.name, ", ".join("%s %s" % (c, "int" if k == "int" else "char(20)")
                                                       for c, k in t.columns)))
            # A row of one empty value is written as a space: an empty line would end the table.
            write_rows(f, t.rows, " ")
    for t in tables if csv else []:
        with open(os.path.join(folder, t.name + ".csv"), "w", encoding="latin-1") as f:
            write_rows(f, t.rows, "")


def coreutils_script(tables, names):
    """A bash pipeline: sort on the key, join, reorder the columns, sort -u."""
    by_name = {t.name: t for t in tables}
    # Join right to left, as natjoin does; each step keeps a list of its columns.
    current = names[-1] + ".csv"
    columns = [c for c, _ in by_name[names[-1]].columns]
    script = ["set -e -o pipefail", "export LC_ALL=C"]
    for step, name in enumerate(reversed(names[:-1])):
        left = by_name[name]
        left_columns = [c for c, _ in left.columns]
        shared = [c for c in left_columns if c in columns]
        out = "step%d.csv" % step
        if shared:
            lk, rk = left_columns.index(shared[0]) + 1, columns.index(shared[0]) + 1
            script.append("join -t, -1 %d -2 %d <(sort -t, -k%d,%d %s.csv) <(sort -t, -k%d,%d %s) > %s"
                          % (lk, rk, lk, lk, name, rk, rk, current, out))
            columns = [shared[0]] + [c for c in left_columns if c != shared[0]] + \
                      [c for c in columns if c != shared[0]]
        else:  # a product: join on a constant key
            script.append("join -t, -j 1 <(sed 's/^/1,/' %s.csv) <(sed 's/^/1,/' %s) | cut -d, -f2- > %s"
                          % (name, current, out))
            columns = left_columns + columns
        current = out
    final = result_columns(tables, names)
    fields = ",".join("$%d" % (columns.index(c) + 1) for c, _ in final)
    keys = " ".join("-k%d,%d%s" % (i + 1, i + 1, "n" if k == "int" else "") for i, (c, k) in enumerate(final))
    script.append("awk -F, -v OFS=, '{print %s}' %s | sort -t, -u %s > out.csv" % (fields, current, keys))
    return "\n".join(script)


def sqlite_script(tables, names):
    lines = []
    for t in tables:
        lines.append("CREATE TABLE %s(%s);" % (t.name, ", ".join(
            "%s %s" % (c, "INTEGER" if k == "int" else "TEXT") for c, k in t.columns)))
    lines.append(".mode csv")
    lines += [".import %s.csv %s" % (t.name, t.name) for t in tables]
    final = result_columns(tables, names)
    lines.append(".mode list")
    lines.append(".separator ,")
    lines.append(".output out.csv")
    lines.append("SELECT DISTINCT %s FROM %s ORDER BY %s;" % (
        ", ".join(c for c, _ in final), " NATURAL JOIN ".join(names), ", ".join(c for c, _ in final)))
    return "\n".join(lines) + "\n"


def duckdb_script(tables, names):
    """The tables loaded from their CSV files, then the join to out.csv, for bench/duckdb.mjs."""
    lines = []
    for t in tables:
        columns = ", ".join("'%s': '%s'" % (c, "BIGINT" if k == "int" else "VARCHAR") for c, k in t.columns)
        lines.append("CREATE TABLE %s AS SELECT * FROM read_csv('%s.csv', header=false, delim=',', quote='', "
                     "escape='', columns={%s});" % (t.name, t.name, columns))
    by_name = {t.name: t for t in tables}
    # Right to left, as natjoin joins; tables that share no column make a product.
    joined, columns = names[-1], {c for c, _ in by_name[names[-1]].columns}
    for name in reversed(names[:-1]):
        left = {c for c, _ in by_name[name].columns}
        if " " in joined:
            joined = "(%s)" % joined
        joined = "%s %s JOIN %s" % (name, "NATURAL" if left & columns else "CROSS", joined)
        columns |= left
    final = ", ".join(c for c, _ in result_columns(tables, names))
    lines.append("COPY (SELECT DISTINCT %s FROM %s ORDER BY %s) TO 'out.csv' (HEADER false, QUOTE '', ESCAPE '');"
                 % (final, joined, final))
    return "\n".join(lines) + "\n"


DUCKDB_RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "duckdb.mjs")
DUCKDB_PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_modules", "@duckdb", "node-api")


def duckdb_memory_limit(size):
    """natjoin's --memory SIZE (a number of bytes, or of K, M, G or T: powers of 1024) as DuckDB's
    memory_limit, with DuckDB spilling to a folder beside the workload's files."""
    units = {"k": "KiB", "m": "MiB", "g": "GiB", "t": "TiB"}
    amount = size[:-1] + units[size[-1].lower()] if size[-1].lower() in units else size + "B"
    return "SET memory_limit='%s';\nSET temp_directory='duckdb.tmp';\n" % amount


def floor_command(output_bytes):
    """Reads the input, writes a file of the output's size and flushes it to disk."""
    return ["sh", "-c", "cat input.txt > /dev/null && head -c %d /dev/zero > floor.out && sync floor.out" % output_bytes]


def run_checked(command, cwd, stdin=None, may_fail=False):
    """Runs a command; stops the benchmark when it fails, unless `may_fail`: then returns False."""
    result = subprocess.run(command, cwd=cwd, input=stdin.encode() if stdin else None, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE if may_fail else None)
    if result.returncode != 0:
        if may_fail:
            lines = result.stderr.decode(errors="replace").splitlines()
            reason = next((line for line in lines if "Error" in line), lines[-1] if lines else "")
            print("%s failed: %s" % (command[0], reason.strip()), file=sys.stderr)
            return False
        sys.exit("command failed: %s" % command)
    return True


def wall_seconds(command, cwd, stdin=None, may_fail=False):
    """Runs a command; returns its wall time, to the microsecond, or None when it failed and `may_fail`."""
    start = time.perf_counter()
    if not run_checked(command, cwd, stdin, may_fail):
        return None
    return time.perf_counter() - start


def peak_kib(command, cwd):
    """Runs a command under GNU time; returns the peak resident KiB of its largest process. (Taken
    apart from the timed runs: the wrapper adds milliseconds, and a process forked from this one
    would count this one's memory.)"""
    report = os.path.join(cwd, "time.txt")
    run_checked(["/usr/bin/time", "-o", report, "-f", "%M"] + command, cwd)
    with open(report) as f:
        return int(f.read().split()[-1])


def result_rows_of_natjoin(path):
    with open(path, encoding="latin-1") as f:
        text = f.read()
    return sorted(text[text.rindex("\nresult(") + 1:].split("\n")[1:-1])


def result_rows_of_csv(path):
    with open(path, encoding="latin-1") as f:
        return sorted(line.rstrip("\n") for line in f)


# The mechanisms that buy speed, each as the change that leaves it out: CMake
# options for a build of its own, and the environment of the run; and where
# the output goes. The output goes to /dev/null but where the mechanism is
# about the file: the flush of a file to disk takes a time of its own that
# varies from run to run by more than most mechanisms gain.
MECHANISMS = [
    ("threads", [], {"NATJOIN_THREADS": "1"}, "/dev/null"),
    ("prefetch", ["-DNATJOIN_WITHOUT=prefetch"], {}, "/dev/null"),
    ("huge pages", ["-DNATJOIN_WITHOUT=huge_pages"], {}, "/dev/null"),
    ("heap set-up", ["-DNATJOIN_WITHOUT=heap_setup"], {}, "/dev/null"),
    ("flush in steps", ["-DNATJOIN_WITHOUT=flush_steps"], {}, "out.txt"),
    ("C++ runtime linked in", ["-DNATJOIN_STATIC_CXX_RUNTIME=OFF"], {}, "/dev/null"),
]


def build_natjoin(source, folder, options):
    """Configures and builds natjoin in `folder` with the CMake `options`; returns its path."""
    subprocess.run(["cmake", "-S", source, "-B", folder, "-DCMAKE_BUILD_TYPE=Release"] + options,
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "-j", str(os.cpu_count() or 1), "--target", "natjoin"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(folder, "natjoin")


def paired_ratio(with_command, without_command, cwd, runs, without_env):
    """Runs the two commands in turn, A B A B; returns the median time of the
    first and the median of the ratios without/with, pair by pair."""
    times, ratios = [], []
    environment = dict(os.environ, **without_env)
    for _ in range(runs):
        a = wall_seconds(with_command, cwd)
        start = time.perf_counter()
        if subprocess.run(without_command, cwd=cwd, env=environment, stdout=subprocess.DEVNULL).returncode:
            sys.exit("command failed: %s" % without_command)
        b = time.perf_counter() - start
        times.append(a)
        ratios.append(b / a)
    return statistics.median(times), statistics.median(ratios)


def mechanisms_table(args):
    """Prints, for each workload, how much longer natjoin takes without each mechanism."""
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory() as temporary:
        builds = args.build_folder or temporary
        natjoin = build_natjoin(source, os.path.join(builds, "with"), [])
        without = [(build_natjoin(source, os.path.join(builds, "without%d" % k), options) if options else natjoin,
                    env, output) for k, (_, options, env, output) in enumerate(MECHANISMS)]
        print("Time without each mechanism over the time with it (above 1: the mechanism gains), "
              "median of %d pairs run in turn, scale %g; natjoin's time is the median with the output "
              "to /dev/null." % (args.runs, args.scale))
        print()
        print("| workload | natjoin s | %s |" % " | ".join("no " + name for name, _, _, _ in MECHANISMS))
        print("|---|---|%s" % ("---|" * len(MECHANISMS)))
        for name, make in WORKLOADS.items():
            if args.only and name not in args.only:
                continue
            with tempfile.TemporaryDirectory() as folder:
                tables, names = make(args.scale)
                write_inputs(folder, tables, names, csv=False)
                cells, base = [], []
                for program, env, output in without:
                    seconds, ratio = paired_ratio([natjoin, "input.txt", output], [program, "input.txt", output],
                                                  folder, args.runs, env)
                    base.append(seconds)
                    cells.append("%.2f" % ratio)
                print("| %s | %.3f | %s |" % (name, statistics.median(base), " | ".join(cells)))
                sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--natjoin")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", action="append")
    parser.add_argument("--scaling", action="store_true", help="time natjoin alone at 1/8 to 10 times the size")
    parser.add_argument("--memory", metavar="SIZE",
                        help="run natjoin with --memory SIZE, and natjoin without it beside the other tools")
    parser.add_argument("--no-sqlite", action="store_true", help="leave sqlite3 out")
    parser.add_argument("--no-duckdb", action="store_true", help="leave DuckDB out (left out anyway when its "
                        "npm package is not installed in bench/node_modules)")
    parser.add_argument("--write", metavar="FOLDER",
                        help="only write each workload's input to FOLDER/NAME.txt, to time it by other means")
    parser.add_argument("--mechanisms", action="store_true",
                        help="build natjoin with and without each mechanism that buys speed, and time them in turn")
    parser.add_argument("--build-folder", help="with --mechanisms: build in FOLDER/with, FOLDER/without0, ... "
                        "and keep them, so that a second call builds only what changed")
    args = parser.parse_args()
    if args.mechanisms:
        mechanisms_table(args)
        return
    natjoin = os.path.abspath(args.natjoin or "natjoin")

    if args.write:
        os.makedirs(args.write, exist_ok=True)
        for name, make in WORKLOADS.items():
            if not args.only or name in args.only:
                tables, names = make(args.scale)
                write_inputs(args.write, tables, names, name.replace(" ", "_").replace(",", "").replace("'", "") + ".txt",
                             csv=False)
        return

    if args.scaling:
        print("workload\tscale\trows in\tseconds\tpeak MiB")
        for name in args.only or ["many-to-one", "many-to-many", "three tables", "text key", "product"]:
            for scale in (0.125, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0):
                with tempfile.TemporaryDirectory() as folder:
                    tables, names = WORKLOADS[name](scale)
                    write_inputs(folder, tables, names, csv=False)
                    command = [natjoin, "input.txt", "out.txt"]
                    times = [(wall_seconds(command, folder), peak_kib(command, folder)) for _ in range(args.runs)]
                    rows = sum(len(t.rows) for t in tables)
                    print("%s\t%g\t%d\t%.3f\t%.0f" % (name, scale, rows, statistics.median(t for t, _ in times),
                                                      max(m for _, m in times) / 1024))
                    sys.stdout.flush()
        return

    budget = ["--memory", args.memory] if args.memory else []
    duckdb = not args.no_duckdb and os.path.isdir(DUCKDB_PACKAGE)
    if not args.no_duckdb and not duckdb:
        print("DuckDB left out: its npm package is not installed (npm install --prefix bench)", file=sys.stderr)
    if args.memory:
        print("| workload | input MiB | result rows | natjoin --memory %s s | natjoin in memory s | coreutils s "
              "| sqlite3 s | DuckDB memory_limit %s s | /in memory | /coreutils | /sqlite3 | /DuckDB "
              "| natjoin --memory %s peak MiB |" % (args.memory, args.memory, args.memory))
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    else:
        peers = ["coreutils"] + ([] if args.no_sqlite else ["sqlite3"]) + (["duckdb"] if duckdb else []) + ["floor"]
        print("| workload | input MiB | result rows | natjoin s | %s | %s | natjoin peak MiB "
              "| 2 x input + 40 B/row, MiB |" % (" | ".join(p + " s" for p in peers),
                                                  " | ".join("natjoin/" + p for p in peers)))
        print("|---|---|---|---|%s---|---|" % ("---|---|" * len(peers)))
    for name, make in WORKLOADS.items():
        if args.only and name not in args.only:
            continue
        with tempfile.TemporaryDirectory() as folder:
            tables, names = make(args.scale)
            write_inputs(folder, tables, names)
            with open(os.path.join(folder, "coreutils.sh"), "w") as f:
                f.write(coreutils_script(tables, names))
            sql = sqlite_script(tables, names)
            tools = [("natjoin", [natjoin] + budget + ["input.txt", "out.txt"], None)]
            if args.memory:
                tools.append(("in memory", [natjoin, "input.txt", "out.txt"], None))
            if name not in NATJOIN_ONLY:
                tools.append(("coreutils", ["bash", "coreutils.sh"], None))
                if not args.no_sqlite:
                    tools.append(("sqlite3", ["sh", "-c", "rm -f db.sqlite && sqlite3 db.sqlite"], sql))
                if duckdb:
                    limit = duckdb_memory_limit(args.memory) if args.memory else ""
                    tools.append(("duckdb", ["node", DUCKDB_RUNNER], limit + duckdb_script(tables, names)))
            if not args.memory:
                # The floor's size is known once natjoin has run.
                tools.append(("floor", None, None))
            # The tools take turns, so that a slower spell of the machine
            # weighs on each alike.
            # DuckDB under a memory limit may stop for want of memory: its
            # time is then "failed".
            runs = {tool: [] for tool, _, _ in tools}
            failed = set()
            for turn in range(args.runs):
                for tool, command, stdin in tools:
                    if tool in failed:
                        continue
                    if tool == "floor":
                        command = floor_command(os.path.getsize(os.path.join(folder, "out.txt")))
                    seconds = wall_seconds(command, folder, stdin, may_fail=bool(args.memory) and tool == "duckdb")
                    if seconds is None:
                        failed.add(tool)
                        continue
                    runs[tool].append(seconds)
                    if turn > 0:
                        continue
                    if tool == "floor":
                        pass
                    elif tool == "natjoin":
                        expected = result_rows_of_natjoin(os.path.join(folder, "out.txt"))
                    elif tool == "in memory":
                        if result_rows_of_natjoin(os.path.join(folder, "out.txt")) != expected:
                            sys.exit("natjoin in memory disagrees with natjoin --memory on %s" % name)
                    elif result_rows_of_csv(os.path.join(folder, "out.csv")) != expected:
                        sys.exit("%s disagrees with natjoin on %s" % (tool, name))
            results = {tool: statistics.median(runs[tool]) for tool, _, _ in tools if tool not in failed}
            peak = max(peak_kib(tools[0][1], folder) for _ in range(2))
            size = os.path.getsize(os.path.join(folder, "input.txt")) / 2 ** 20
            n = results["natjoin"]
            if args.memory:
                def column(tool):
                    return "failed" if tool in failed else "%.3f" % results[tool] if tool in results else "-"

                def ratio(tool):
                    return "%.2f" % (n / results[tool]) if results.get(tool) else "-"
                peers = ["in memory", "coreutils", "sqlite3", "duckdb"]
                print("| %s | %.1f | %d | %.3f | %s | %s | %.0f |" % (
                    name, size, len(expected), n, " | ".join(column(p) for p in peers),
                    " | ".join(ratio(p) for p in peers), peak / 1024))
                sys.stdout.flush()
                continue
            times = ["%.3f" % results[p] if p in results else "-" for p in peers]
            ratios = ["%.2f" % (n / results[p]) if results.get(p) else "-" for p in peers]
            bound = 2 * size + 40 * len(expected) / 2 ** 20
            print("| %s | %.1f | %d | %.3f | %s | %s | %.0f | %.0f |" % (
                name, size, len(expected), n, " | ".join(times), " | ".join(ratios), peak / 1024, bound))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
