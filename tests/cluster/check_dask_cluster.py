"""The Dask driver on a real cluster on this machine: a scheduler and three workers as processes of
their own on 127.0.0.1, ports chosen by the system. The driver's output must be byte for byte what
quorin-dedupe gives for the whole input, in UTF-8 and GBK, also when a worker is killed while a
task runs on it; a failing step ends the driver with its message and leaves the output as it was.

Usage: check_dask_cluster.py QUORIN_DEDUPE DRIVER"""

import ctypes
import glob
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
PYTHON = "/usr/bin/python3"
LINES = 2_000_000
PIECES = 8
PARTITIONS = 4


def die_with_parent():
    # A test killed outright (a timeout) takes its scheduler and workers with it.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Cluster:
    def __init__(self, directory, program_dir):
        self.directory = directory
        self.processes = []
        self.scheduler_file = os.path.join(directory, "scheduler.json")
        environment = dict(os.environ)
        # The workers find quorin-dedupe on their PATH, and run in no locale of their own: the driver
        # hands every step the client's.
        environment["PATH"] = program_dir + os.pathsep + environment.get("PATH", "")
        for name in ("LC_ALL", "LC_COLLATE", "LC_CTYPE", "LANG"):
            environment.pop(name, None)
        self.environment = environment
        self.start(
            "scheduler",
            ["-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0"],
            ["--scheduler-file", self.scheduler_file],
        )
        self.address = self.wait_for_scheduler()
        self.workers = [
            self.start(
                "worker%d" % i,
                ["-m", "distributed.cli.dask_worker", "--scheduler-file", self.scheduler_file, "--host", "127.0.0.1"],
                ["--nthreads", "1", "--no-nanny", "--local-directory", os.path.join(directory, "worker%d" % i)],
            )
            for i in range(3)
        ]
        self.wait_for_workers()

    def start(self, name, command, more):
        log = open(os.path.join(self.directory, name + ".log"), "wb")
        process = subprocess.Popen(
            [PYTHON, *command, "--dashboard-address", "127.0.0.1:0", *more],
            stdout=log,
            stderr=subprocess.STDOUT,
            env=self.environment,
            # A group of its own: ending it ends the quorin-dedupe a killed worker leaves behind too.
            start_new_session=True,
            preexec_fn=die_with_parent,
        )
        log.close()
        self.processes.append(process)
        return process

    def wait_for_scheduler(self):
        scheduler = self.processes[0]
        while True:
            try:
                with open(self.scheduler_file) as file:
                    return json.load(file)["address"]
            except (OSError, ValueError, KeyError):
                pass
            if scheduler.poll() is not None:
                raise RuntimeError("the scheduler ended: " + self.log("scheduler"))
            # The file is written once the scheduler listens; its appearance is the event.
            wait_a_moment()

    def wait_for_workers(self):
        # A worker says so in its log once the scheduler has taken it.
        for index, worker in enumerate(self.workers):
            while "Registered to:" not in self.log("worker%d" % index):
                if worker.poll() is not None:
                    raise RuntimeError("a worker ended: " + self.log("worker%d" % index))
                wait_a_moment()

    def log(self, name, tail=None):
        with open(os.path.join(self.directory, name + ".log"), errors="replace") as file:
            return file.read()[-tail if tail else 0 :]

    def stop(self):
        for process in self.processes:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()


def wait_a_moment():
    # Between two looks at another process's state while waiting for it to change.
    time.sleep(0.005)


def generated_input(path, encoding, seed):
    """Keywords and URLs with about four in ten repeated, many in other spellings (case, full
    width, canonically equivalent forms in UTF-8), with CR LF and LF breaks, empty lines and bytes
    that are valid in no code page."""
    rng = random.Random(seed)
    hanzi = "中文北京上海搜索引擎关键词价格手机电脑下载免费视频新闻天气地图翻译音乐游戏"
    latin = ["apple", "beer", "ｂｅｅｒ", "Straße", "STRASSE", "café", "cafe\u0301", "ÅNGSTRÖM", "Ångström"]
    if encoding == "GBK":
        latin = ["apple", "beer", "ｂｅｅｒ", "ＢＥＥＲ", "Strasse", "cafe", "zhong"]
    invalid = b"\xff\xfe" if encoding == "UTF-8" else b"\x81\x20"
    distinct = []
    for i in range(LINES * 6 // 10):
        kind = i % 4
        if kind == 0:
            word = "".join(rng.choice(hanzi) for _ in range(rng.randint(2, 8)))
        elif kind == 1:
            word = "%s %s%d" % (rng.choice(latin), "".join(rng.choice(hanzi) for _ in range(2)), i)
        elif kind == 2:
            word = "http://example.com/%s/%d" % (rng.choice(latin), i)
        else:
            word = "%s-%d" % (rng.choice(latin), i)
        distinct.append(word.encode(encoding))
    with open(path, "wb") as file:
        out = []
        for n in range(LINES):
            line = distinct[rng.randrange(len(distinct))]
            roll = rng.random()
            if roll < 0.1:
                line = line.upper()
            elif roll < 0.15:
                line = line.capitalize()
            elif roll < 0.16:
                line = line + invalid
            out.append(line)
            out.append(b"\r\n" if n % 3 else b"\n")
            if n % 1000 == 0:
                out.append(b"\n")
            if len(out) > 100_000:
                file.write(b"".join(out))
                out = []
        file.write(b"".join(out))


def environment_for(encoding):
    environment = dict(os.environ)
    for name in ("LC_COLLATE", "LC_CTYPE", "LANG"):
        environment.pop(name, None)
    environment["LC_ALL"] = "zh_CN.UTF-8" if encoding == "UTF-8" else "zh_CN.GBK"
    return environment


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def work_dirs_left(directory):
    return glob.glob(os.path.join(directory, ".quorin-dask-*"))


def children_of(pid):
    found = []
    tasks = glob.glob("/proc/%d/task/*/children" % pid)
    for task in tasks:
        try:
            with open(task) as file:
                found += [int(child) for child in file.read().split()]
        except OSError:
            pass
    if tasks and os.path.exists(tasks[0]):
        return found
    # Kernels without the children files: every process's parent, from its stat line.
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as file:
                fields = file.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(stat.split("/")[2]))
    return found


def runs_quorin(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as file:
            return b"quorin-dedupe" in file.read().split(b"\0")[0]
    except OSError:
        return False


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, driver = (os.path.abspath(argument) for argument in sys.argv[1:])
    try:
        import distributed  # noqa: F401
    except ImportError:
        print("Dask's distributed is not installed for " + PYTHON)
        return SKIPPED
    # Ended by ctest or Ctrl+C, the cluster is still stopped.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    directory = tempfile.mkdtemp(prefix="quorin-cluster-")
    cluster = None
    try:
        cluster = Cluster(directory, os.path.dirname(program))
        shared = os.path.join(directory, "shared")
        os.mkdir(shared)
        command = [PYTHON, driver, "--scheduler", cluster.address, "--partitions", str(PARTITIONS)]
        command += ["--pieces", str(PIECES)]
        for encoding, seed in (("UTF-8", 24), ("GBK", 2024)):
            source = os.path.join(shared, "input-" + encoding)
            generated_input(source, encoding, seed)
            environment = environment_for(encoding)
            expected = os.path.join(directory, "expected-" + encoding)
            subprocess.run([program, "--quiet", "-o", expected, source], env=environment, check=True)
            with open(expected, "rb") as file:
                whole = file.read()
            expect(whole.count(b"\n") > LINES // 3, "too few distinct lines for the test to mean much")

            output = os.path.join(shared, "output-" + encoding)
            run = subprocess.run(command + ["-o", output, source], env=environment, capture_output=True)
            expect(run.returncode == 0, "the driver failed: " + run.stderr.decode(errors="replace"))
            with open(output, "rb") as file:
                expect(file.read() == whole, encoding + ": the cluster's output differs from quorin-dedupe's")
            expect(not work_dirs_left(shared), "temporary parts were left behind")
            print(encoding + ": the same bytes as quorin-dedupe")

        # A worker killed while quorin-dedupe runs for one of its tasks: its tasks run again
        # elsewhere, and the result does not change by a byte.
        encoding = "UTF-8"
        source = os.path.join(shared, "input-" + encoding)
        output = os.path.join(shared, "output-killed")
        victim = cluster.workers[0]
        driver_run = subprocess.Popen(
            command + ["-o", output, source],
            env=environment_for(encoding),
            stderr=subprocess.PIPE,
        )
        while not any(runs_quorin(child) for child in children_of(victim.pid)):
            expect(driver_run.poll() is None, "the driver ended before a task ran on the worker")
            wait_a_moment()
        victim.kill()
        victim.wait()
        _, errors = driver_run.communicate()
        expect("Remove worker" in cluster.log("scheduler"), "the scheduler did not lose the worker")
        expect(driver_run.returncode == 0, "the driver failed after a worker was lost: " + errors.decode())
        with open(output, "rb") as file, open(os.path.join(directory, "expected-" + encoding), "rb") as whole:
            expect(file.read() == whole.read(), "with a worker killed the output differs")
        expect(not work_dirs_left(shared), "temporary parts were left behind after a worker was lost")
        print("a worker killed in the middle: the same bytes")

        # A step that fails in the middle of its piece: its message, status 1, the output untouched.
        with open(source, "rb") as file:
            records = file.read(4 << 20).replace(b"\r\n", b"\n").replace(b"\n", b"\0")
        records = records[: len(records) // 2] + b"carriage\rreturn\0" + records[len(records) // 2 :]
        zero = os.path.join(shared, "records")
        with open(zero, "wb") as file:
            file.write(records)
        output = os.path.join(shared, "output-failed")
        with open(output, "wb") as file:
            file.write(b"old")
        run = subprocess.run(command + ["-z", "-o", output, zero], env=environment_for(encoding), capture_output=True)
        expect(run.returncode == 1, "a failing step gave status %d" % run.returncode)
        last = run.stderr.splitlines()[-1] if run.stderr else b""
        expect(
            last.startswith(b"quorin_dask: piece ")
            and b": quorin-dedupe: " in last
            and last.endswith(b"a carriage return, which cannot be kept apart from a line break"),
            "the driver did not end with the step's message: " + run.stderr.decode(errors="replace"),
        )
        with open(output, "rb") as file:
            expect(file.read() == b"old", "a failed run touched the output")
        expect(not work_dirs_left(shared), "temporary parts were left behind after a failure")
        # Every step refusing at its start: no output is made where there was none.
        output = os.path.join(shared, "output-none")
        run = subprocess.run(
            command + ["--quorin-option=--locale=xx_YY", "-o", output, source],
            env=environment_for(encoding),
            capture_output=True,
        )
        expect(run.returncode == 1, "a refused step gave status %d" % run.returncode)
        expect(
            any(
                line.startswith(b"quorin_dask: piece ") and line.endswith(b"quorin-dedupe: unknown locale 'xx_YY'")
                for line in run.stderr.splitlines()
            ),
            "the driver did not end with the refusal: " + run.stderr.decode(errors="replace"),
        )
        expect(not os.path.exists(output), "a failed run made an output")
        expect(not work_dirs_left(shared), "temporary parts were left behind after a refusal")
        print("a failing step: its message, status 1, the output as it was")
        return 0
    except AssertionError as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        if cluster:
            for name in ("scheduler", "worker0", "worker1", "worker2"):
                print("--- %s.log\n%s" % (name, cluster.log(name, 3000)), file=sys.stderr)
        return 1
    finally:
        if cluster:
            cluster.stop()
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
