#!/usr/bin/python3
"""De-duplicates text files on a Dask cluster, with the very bytes quorin-dedupe gives on one machine.

The inputs are cut into pieces at line starts. On the workers each piece is de-duplicated into N
parts by the hash of each line's equality key (quorin-dedupe --partitions), the pieces' parts of
each number are merged (--merge), and the N merged parts are merged into the output. Every path is
on a file system that the client and all workers share.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

PROGRAM = "quorin_dask"

# The variables from which quorin-dedupe takes its locale and code page: every step gets the
# client's, so that a worker set up in another language still sorts and compares as the client.
LOCALE_VARIABLES = ("LC_ALL", "LC_COLLATE", "LC_CTYPE", "LANG")


class StepFailed(Exception):
    """A step's quorin-dedupe ended in failure; the text is what it said."""


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Write the distinct lines of INPUTs to OUTPUT as quorin-dedupe does, "
        "de-duplicated on the workers of a Dask cluster.",
    )
    parser.add_argument("--scheduler", required=True, help="the scheduler, tcp://HOST:PORT")
    parser.add_argument("--partitions", type=int, required=True, help="parts the lines are hashed into")
    parser.add_argument("-o", "--output", required=True, help="the result, replaced only once it is whole")
    parser.add_argument("inputs", nargs="+", metavar="INPUT", help="files every worker can read")
    parser.add_argument("--pieces", type=int, help="pieces to cut the inputs into (default: a piece a 64 MiB)")
    parser.add_argument(
        "--work-dir",
        help="where the temporary parts go, a directory every worker can write (default: beside OUTPUT)",
    )
    parser.add_argument("--quorin", default="quorin-dedupe", help="the program the workers run (default: from PATH)")
    # What decides which lines are equal and their order goes to every step alike.
    parser.add_argument("--encoding", help="the code page, as quorin-dedupe --encoding")
    parser.add_argument("--locale", help="the collation, as quorin-dedupe --locale")
    parser.add_argument("--case-sensitive", action="store_true")
    parser.add_argument("--ignore-width", action="store_true")
    parser.add_argument("--trim", action="store_true")
    parser.add_argument("-z", "--zero-terminated", action="store_true")
    parser.add_argument("--lf", action="store_true", help="end lines with LF instead of CR LF")
    parser.add_argument(
        "--quorin-option",
        action="append",
        default=[],
        metavar="OPTION",
        help="another option for every step of quorin-dedupe (repeatable), such as one more way of "
        "comparing lines",
    )
    parser.add_argument(
        "--timings", action="store_true", help="tell on standard error how long each of the three steps took"
    )
    parser.add_argument("-S", "--buffer-size", help="memory of each step, as quorin-dedupe -S")
    parser.add_argument("-T", "--temporary-directory", help="each step's own temporary files, as -T")
    parser.add_argument(
        "--parallel", type=int, help="threads of each step, as quorin-dedupe --parallel (default: one a core)"
    )
    arguments = parser.parse_args(argv)
    if not 1 <= arguments.partitions <= 4096:
        parser.error("--partitions must be from 1 to 4096")
    if arguments.pieces is not None and arguments.pieces < 1:
        parser.error("--pieces must be at least 1")
    if "-" in arguments.inputs:
        parser.error("standard input cannot be shared with the workers; name a file")
    return arguments


def common_options(arguments):
    """The options of quorin-dedupe that every step is given."""
    options = []
    if arguments.encoding:
        options.append("--encoding=" + arguments.encoding)
    if arguments.locale:
        options.append("--locale=" + arguments.locale)
    for flag in ("case_sensitive", "ignore_width", "trim", "zero_terminated", "lf"):
        if getattr(arguments, flag):
            options.append("--" + flag.replace("_", "-"))
    options += arguments.quorin_option
    if arguments.buffer_size:
        options.append("--buffer-size=" + arguments.buffer_size)
    if arguments.temporary_directory:
        options.append("--temporary-directory=" + arguments.temporary_directory)
    if arguments.parallel:
        options.append("--parallel=%d" % arguments.parallel)
    return options + ["--quiet"]


def cut_into_pieces(inputs, pieces, record_end):
    """(path, start, end) byte ranges of the inputs, each beginning at a record's start; a file is
    cut into a share of the pieces after its size, and never joined to another."""
    sizes = []
    for path in inputs:
        try:
            sizes.append(os.path.getsize(path))
        except OSError as error:
            raise StepFailed("cannot read: %s: %s" % (path, error.strerror)) from None
    total = sum(sizes)
    if pieces is None:
        pieces = max(1, -(-total // (64 << 20)))
    ranges = []
    for path, size in zip(inputs, sizes):
        if size == 0:
            continue
        count = max(1, round(pieces * size / total))
        cuts = [0]
        with open(path, "rb") as file:
            for share in range(1, count):
                at = max(size * share // count, cuts[-1])
                file.seek(at)
                # The next record starts after the first end at or past the cut.
                while True:
                    block = file.read(1 << 16)
                    if not block:
                        at = size
                        break
                    found = block.find(record_end)
                    if found >= 0:
                        at += found + 1
                        break
                    at += len(block)
                if at >= size:
                    break
                if at > cuts[-1]:
                    cuts.append(at)
        cuts.append(size)
        ranges += [(path, start, end) for start, end in zip(cuts, cuts[1:])]
    return ranges


def locale_environment(environment):
    """The worker's environment with the client's locale variables in place of its own."""
    worked = {name: value for name, value in os.environ.items() if name not in LOCALE_VARIABLES}
    worked.update(environment)
    return worked


def run_step(command, environment, what, stdin_range=None):
    """Runs quorin-dedupe; raises StepFailed with what it said where it fails."""
    with subprocess.Popen(
        command,
        stdin=subprocess.PIPE if stdin_range else subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        env=locale_environment(environment),
    ) as process:
        if stdin_range:
            path, start, end = stdin_range
            try:
                with open(path, "rb") as source:
                    offset = start
                    while offset < end:
                        sent = os.sendfile(process.stdin.fileno(), source.fileno(), offset, min(end - offset, 1 << 24))
                        if sent == 0:
                            raise StepFailed("%s: %s ended early" % (what, path))
                        offset += sent
            except BrokenPipeError:
                pass  # quorin-dedupe stopped reading; what it says below tells why
            except OSError as error:
                process.kill()
                raise StepFailed("%s: cannot read %s: %s" % (what, path, error.strerror)) from None
            finally:
                process.stdin.close()
        message = process.stderr.read().decode(errors="replace").strip()
        status = process.wait()
        if status != 0:
            if not message:
                message = (
                    "%s was ended by signal %d" % (command[0], -status)
                    if status < 0
                    else "%s ended with status %d" % (command[0], status)
                )
            raise StepFailed("%s: %s" % (what, message))


def partition_piece(quorin, options, environment, partitions, work_dir, index, piece):
    # Each attempt writes parts of its own: a run of this task on a worker that was lost can outlive
    # that worker, and its parts (cut short when the worker's pipe closed) must never be taken.
    prefix = os.path.join(work_dir, "piece%d-%s" % (index, uuid.uuid4().hex[:12]))
    path, start, end = piece
    run_step(
        [quorin, *options, "--partitions=%d" % partitions, "--partition-prefix=" + prefix],
        environment,
        "piece %d (%s, bytes %d to %d)" % (index, path, start, end),
        stdin_range=piece,
    )
    return prefix


def merge_part(quorin, options, environment, work_dir, part, prefixes):
    merged = os.path.join(work_dir, "part%d-%s" % (part, uuid.uuid4().hex[:12]))
    # The pieces in the order of the input, so that of equal lines the first spelling is kept.
    run_step(
        [quorin, *options, "--merge", "--output=" + merged, "--", *["%s.%d" % (p, part) for p in prefixes]],
        environment,
        "merging part %d" % part,
    )
    return merged


def merge_output(quorin, options, environment, output, merged):
    run_step([quorin, *options, "--merge", "--output=" + output, "--", *merged], environment, "merging the parts")
    return output


def remove_work_dir(work_dir):
    # Renamed first: a step still running (one cancelled after another failed, or one whose worker
    # was lost) then finds no folder to put its file in, rather than one half removed.
    removed = work_dir + ".removed"
    try:
        os.rename(work_dir, removed)
    except OSError:
        removed = work_dir
    shutil.rmtree(removed, ignore_errors=True)


def run(arguments):
    # Imported here: --help works without Dask.
    from distributed import Client, wait

    options = common_options(arguments)
    environment = {name: os.environ[name] for name in LOCALE_VARIABLES if name in os.environ}
    output = os.path.abspath(arguments.output)
    inputs = [os.path.abspath(path) for path in arguments.inputs]
    pieces = cut_into_pieces(inputs, arguments.pieces, b"\0" if arguments.zero_terminated else b"\n")
    work_parent = os.path.abspath(arguments.work_dir) if arguments.work_dir else os.path.dirname(output)
    try:
        work_dir = tempfile.mkdtemp(prefix=".quorin-dask-", dir=work_parent)
    except OSError as error:
        raise StepFailed("cannot create a folder in %s: %s" % (work_parent, error.strerror)) from None
    futures = []
    client = None
    try:
        client = Client(arguments.scheduler, timeout="60s")
        if not pieces:
            pieces = [(os.devnull, 0, 0)]
        # Keys of their own (pure=False): a second run of the same command is new work, never a
        # result remembered from a run whose files are gone.
        partitioned = [
            client.submit(
                partition_piece,
                arguments.quorin,
                options,
                environment,
                arguments.partitions,
                work_dir,
                index,
                piece,
                pure=False,
            )
            for index, piece in enumerate(pieces)
        ]
        futures += partitioned
        merged = [
            client.submit(merge_part, arguments.quorin, options, environment, work_dir, part, partitioned, pure=False)
            for part in range(arguments.partitions)
        ]
        futures += merged
        final = client.submit(merge_output, arguments.quorin, options, environment, output, merged, pure=False)
        futures.append(final)
        if arguments.timings:
            # Every part's merge needs every piece, and the output every part: the steps follow
            # each other, so waiting for each in turn costs nothing.
            started = time.monotonic()
            wait(partitioned)
            partitioned_at = time.monotonic()
            wait(merged)
            merged_at = time.monotonic()
        client.gather(final)
        if arguments.timings:
            print(
                "%s: %d pieces partitioned in %.2f s, %d parts merged in %.2f s, the output merged in %.2f s"
                % (
                    PROGRAM,
                    len(pieces),
                    partitioned_at - started,
                    arguments.partitions,
                    merged_at - partitioned_at,
                    time.monotonic() - merged_at,
                ),
                file=sys.stderr,
            )
    finally:
        if client is not None:
            client.cancel(futures)
            client.close()
        remove_work_dir(work_dir)


def main(argv=None):
    arguments = parse_arguments(sys.argv[1:] if argv is None else argv)
    # Ended by a signal, the temporary parts still go.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    signal.signal(signal.SIGHUP, lambda number, frame: sys.exit(128 + number))
    try:
        run(arguments)
    except KeyboardInterrupt:
        return 130
    except Exception as failure:  # a step's failure, a lost scheduler, a file that cannot be read
        print("%s: %s" % (PROGRAM, failure), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
