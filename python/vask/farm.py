"""Bakes on a Dask cluster: many rigs by many frames, cut into shards of
frames that any worker can run, joined into each job's point cache.

    from vask import farm
    results = farm.bake_many([{"scene": "arm.json", "poses": "walk.json",
                               "shape": "/arm/skin", "out": "walk.pc2"}])

or from the shell: python3 -m vask.farm JOBS.json [--local N]. See
docs/farm.md.

A shard is one `vask bake --poses POSES --frames A-B SHAPE PART.pc2` run on
a worker. Workers read the inputs from and write the shards to the shared
output folder and hand back only the shard's path, size and sha256: no
vertex crosses the scheduler. The client joins the shards, checking each
one's hash, into a temporary file that is renamed to the job's output when
complete, so a failed job leaves no output and a killed worker leaves no
half-written one (Dask runs its shards again elsewhere; a shard's bytes do
not depend on where or how often it ran).
"""

import argparse
import ctypes
import hashlib
import json
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import uuid

__all__ = ["bake_many", "load_jobs", "main", "FarmError"]

MANIFEST = "manifest.json"
DEFAULT_FRAMES_PER_SHARD = 16
_HEADER = 32
_MAGIC = b"POINTCACHE2\0"
_CHUNK = 1 << 20


class FarmError(Exception):
    """A job list, a job or a shard that cannot be baked; the text says what
    and where."""


# --- the shard: what a worker runs ----------------------------------------


def _script_word(word):
    return '"' + word.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _die_with_parent():
    # A worker killed mid-shard must not leave its bake running on: the
    # shard is run again elsewhere and this process would only spend a core.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def _file_sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(_CHUNK), b""):
            h.update(block)
    return h.hexdigest()


def run_shard(vask, build, scene, poses, shape, frames, shard_path):
    """Bakes one shard: frames (A, B) of POSES (or the pose file's own frames
    when None) for the mesh SHAPE of SCENE, written to shard_path (renamed
    there when complete). Returns {"path", "size", "sha256"}, or {"error"}
    when the bake is refused (a fault of the job, not of the worker: not
    worth running again)."""
    folder = os.path.dirname(shard_path)
    os.makedirs(folder, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".attempt-", dir=folder)
    try:
        part = os.path.join(work, "part" + os.path.splitext(shard_path)[1])
        words = ["bake", "--poses", poses]
        if frames is not None:
            words += ["--frames", "%d-%d" % frames]
        words += [shape, part]
        script = os.path.join(work, "shard.vask")
        with open(script, "w", encoding="utf-8") as f:
            f.write("load " + _script_word(scene) + "\n" + " ".join(_script_word(w) for w in words) + "\n")
        env = dict(os.environ)
        env.setdefault("VASK_THREADS", "1")
        r = subprocess.run([vask, "--build", build, "run", script], capture_output=True, text=True,
                           env=env, preexec_fn=_die_with_parent)
        if r.returncode != 0 or not os.path.isfile(part):
            text = (r.stderr.strip() or r.stdout.strip() or "exit status %d" % r.returncode)
            # The script's own name means nothing to the user: the error is the bake's.
            text = text.replace(script, "shard").replace(part, os.path.basename(shard_path))
            return {"error": text}
        size = os.path.getsize(part)
        digest = _file_sha256(part)
        os.replace(part, shard_path)
        return {"path": shard_path, "size": size, "sha256": digest}
    finally:
        shutil.rmtree(work, ignore_errors=True)


# --- jobs, frame ranges, manifest -----------------------------------------


def _frame_range(poses):
    """(A, B) that `bake --poses` bakes by default, or None when the file is
    not plain enough to say (vask then bakes it whole, or names the fault)."""
    try:
        with open(poses, encoding="utf-8") as f:
            doc = json.load(f)
        frames = doc.get("frames")
        if frames is not None:
            a, b = frames
            if not (isinstance(a, int) and isinstance(b, int)) or isinstance(a, bool) or isinstance(b, bool):
                return None
            return (a, b) if a <= b else None
        first, last = math.inf, -math.inf
        for keys in doc["joints"].values():
            first, last = min(first, keys[0][0]), max(last, keys[-1][0])
        return (math.floor(first), math.ceil(last))
    except Exception:  # anything malformed is vask's to report, with its place in the file
        return None


def _shards(frames, per_shard):
    if frames is None:
        return [None]
    a, b = frames
    return [(s, min(s + per_shard - 1, b)) for s in range(a, b + 1, per_shard)]


def load_jobs(path):
    """The jobs of a jobs file: {"jobs": [{"scene", "poses", "shape", "out"}, ...]}.
    FarmError when the file cannot be read or is not such a list."""
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
    except OSError as e:
        raise FarmError("cannot read the jobs file %s: %s" % (path, e.strerror or e)) from None
    except ValueError as e:
        raise FarmError("the jobs file %s is not JSON: %s" % (path, e)) from None
    if not isinstance(doc, dict) or not isinstance(doc.get("jobs"), list):
        raise FarmError('the jobs file %s holds no "jobs" list' % path)
    return doc["jobs"]


_FIELDS = ("scene", "poses", "shape", "out")


def _check_job(job, number):
    if not isinstance(job, dict):
        raise FarmError("job %d is not an object" % number)
    for field in _FIELDS:
        value = job.get(field)
        if not isinstance(value, str) or not value:
            raise FarmError('job %d has no "%s" text' % (number, field))
        if "\n" in value or "\r" in value or "\0" in value:
            raise FarmError('job %d: "%s" holds a line break or a zero byte' % (number, field))
    if not job["out"].endswith(".pc2"):
        raise FarmError('job %d: "out" is %s, not a .pc2 file' % (number, job["out"]))
    glb = job.get("glb")
    if glb is not None and (not isinstance(glb, str) or not glb.endswith(".glb") or "\n" in glb or "\0" in glb):
        raise FarmError('job %d: "glb" is %r, not a .glb file' % (number, glb))


def _read_manifest(path):
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        entries = doc.get("jobs", [])
        return [e for e in entries if isinstance(e, dict)]
    except (OSError, ValueError, AttributeError):
        return []


def _write_atomic(path, data):
    folder = os.path.dirname(path) or "."
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def _write_manifest(path, build, entries):
    text = json.dumps({"build": build, "jobs": entries}, indent=2) + "\n"
    _write_atomic(path, text.encode("utf-8"))


# --- joining shards --------------------------------------------------------


def _merge(results, out_path):
    """Joins the shards (in frame order) into out_path: the header of the
    first with the total frame count, then every shard's frames. Checks each
    shard against the hash its worker reported. Returns (size, sha256,
    vertices, frame count)."""
    vertices, total, header, next_start = None, 0, None, None
    for shard in results:
        with open(shard["path"], "rb") as f:
            head = f.read(_HEADER)
        if len(head) != _HEADER or head[:12] != _MAGIC:
            raise FarmError("shard %s is not a point cache" % shard["path"])
        count, start, _, frames = struct.unpack("<iffi", head[16:32])
        if vertices is None:
            vertices, header = count, head[:28]
        elif count != vertices or start != next_start:
            raise FarmError("shard %s does not follow the one before it" % shard["path"])
        next_start = start + frames
        total += frames
    folder = os.path.dirname(out_path)
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(out_path) + ".", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as out:
            digest = hashlib.sha256()
            head = header + struct.pack("<i", total)
            digest.update(head)
            out.write(head)
            for shard in results:
                with open(shard["path"], "rb") as f:
                    check = hashlib.sha256()
                    check.update(f.read(_HEADER))
                    for block in iter(lambda: f.read(_CHUNK), b""):
                        check.update(block)
                        digest.update(block)
                        out.write(block)
                if check.hexdigest() != shard["sha256"]:
                    raise FarmError("shard %s changed after its worker wrote it" % shard["path"])
            out.flush()
            os.fsync(out.fileno())
            size = out.tell()
        os.replace(tmp, out_path)
        return size, digest.hexdigest(), vertices, total
    except BaseException:
        os.unlink(tmp)
        raise


# --- the client ------------------------------------------------------------


def _find_vask():
    exe = os.environ.get("VASK_EXE") or shutil.which("vask")
    if exe:
        return exe
    # A build folder: out/python/vask/farm.py beside out/tools/vask.
    here = os.path.dirname(os.path.abspath(__file__))
    for guess in (os.path.join(here, "..", "..", "tools", "vask"), os.path.join(here, "..", "..", "bin", "vask")):
        if os.access(guess, os.X_OK):
            return os.path.normpath(guess)
    raise FarmError("no vask program: put it on PATH or name it in VASK_EXE")


class _Progress:
    """shards done / total, frames a second and time left, on standard error."""

    def __init__(self, stream, shards, frames):
        self.stream, self.shards, self.frames = stream, shards, frames
        self.start = self.last = time.monotonic()
        self.tty = hasattr(stream, "isatty") and stream.isatty()

    def __call__(self, done, frames_done, final=False):
        now = time.monotonic()
        if not final and not self.tty and now - self.last < 1.0:
            return
        self.last = now
        elapsed = max(now - self.start, 1e-9)
        rate = frames_done / elapsed
        left = (self.frames - frames_done) / rate if rate > 0 else 0.0
        line = "farm: %d of %d shards, %.1f frames/s, about %.0f s left" % (done, self.shards, rate, left)
        if self.tty:
            self.stream.write("\r" + line.ljust(70) + ("\n" if final else ""))
        else:
            self.stream.write(line + "\n")
        self.stream.flush()


def bake_many(jobs, client=None, frames_per_shard=DEFAULT_FRAMES_PER_SHARD, base=".", out_dir=None,
              build="r4", vask=None, workers=2, progress=None, retries=2):
    """Bakes every job ({"scene", "poses", "shape", "out"}; scene and poses
    relative to base, out to out_dir, default base) on the dask.distributed
    Client given, or on a LocalCluster of `workers` processes on 127.0.0.1
    started and stopped here. Writes out_dir/manifest.json and returns its
    entries: {"status": "done" | "skipped" | "failed", ...} a job, in order.
    A job whose manifest entry, inputs and output hash match is skipped.

    progress: None (a bar on standard error), False (quiet) or a callable
    progress(shards_done, shards_total, frames_done, frames_total)."""
    if not isinstance(frames_per_shard, int) or frames_per_shard < 1:
        raise FarmError("frames per shard must be a whole number above 0, not %r" % (frames_per_shard,))
    if build not in ("r4", "r5"):
        raise FarmError("build must be r4 or r5, not %r" % (build,))
    base = os.path.abspath(base)
    out_dir = os.path.abspath(out_dir if out_dir is not None else base)
    vask = os.path.abspath(vask) if vask else _find_vask()
    os.makedirs(out_dir, exist_ok=True)
    manifest_path = os.path.join(out_dir, MANIFEST)
    previous = _read_manifest(manifest_path)

    entries, plans, outputs = [], [], {}
    for number, job in enumerate(jobs, 1):
        entry = {f: job.get(f) for f in _FIELDS} if isinstance(job, dict) else {"job": number}
        if isinstance(job, dict) and "glb" in job:
            entry["glb"] = job["glb"]
        entry["build"] = build
        plan = None
        try:
            _check_job(job, number)
            scene = os.path.join(base, job["scene"])
            poses = os.path.join(base, job["poses"])
            out_path = os.path.normpath(os.path.join(out_dir, job["out"]))
            if out_path in outputs:
                raise FarmError("job %d writes %s, as job %d does" % (number, job["out"], outputs[out_path]))
            outputs[out_path] = number
            glb_path = os.path.normpath(os.path.join(out_dir, job["glb"])) if job.get("glb") else None
            if glb_path is not None:
                if glb_path in outputs:
                    raise FarmError("job %d writes %s, as job %d does" % (number, job["glb"], outputs[glb_path]))
                outputs[glb_path] = number
            for what, path in (("scene", scene), ("pose file", poses)):
                if not os.path.isfile(path):
                    raise FarmError("job %d: no %s %s" % (number, what, path))
            entry["scene_sha256"] = _file_sha256(scene)
            entry["poses_sha256"] = _file_sha256(poses)
            old = next((e for e in previous
                        if all(e.get(k) == entry[k] for k in entry) and e.get("glb") == entry.get("glb")), None)
            if (old and _same_file(out_path, old.get("sha256"))
                    and (glb_path is None or _same_file(glb_path, old.get("glb_sha256")))):
                entries.append(dict(old, status="skipped"))
                plans.append(None)
                continue
            frames = _frame_range(poses)
            plan = {"scene": scene, "poses": poses, "shape": job["shape"], "out": out_path, "glb": glb_path,
                    "frames": frames, "shards": _shards(frames, frames_per_shard)}
        except (FarmError, OSError) as e:
            entry["error"] = str(e)
            entry["status"] = "failed"
        entries.append(entry)
        plans.append(plan)

    _write_manifest(manifest_path, build, [_stored(e) for e in entries])
    todo = [(i, p) for i, p in enumerate(plans) if p is not None]
    if not todo:
        _drop_failed_outputs(entries, plans, out_dir)
        return entries

    own = None
    if client is None:
        from distributed import Client, LocalCluster
        own = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None)
        client = Client(own)
    run_dir = os.path.join(out_dir, ".vask-farm", uuid.uuid4().hex)
    try:
        _bake_planned(client, todo, entries, plans, run_dir, build, vask, progress, retries, manifest_path)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)
        try:
            os.rmdir(os.path.dirname(run_dir))
        except OSError:
            pass
        if own is not None:
            client.close()
            own.close()
    return entries


def _same_file(path, sha256):
    return bool(sha256) and os.path.isfile(path) and _file_sha256(path) == sha256


def _stored(entry):
    return {k: v for k, v in entry.items() if k != "status"}


def _drop_failed_outputs(entries, plans, out_dir):
    def named(entry):
        return [os.path.normpath(os.path.join(out_dir, entry[f])) for f in ("out", "glb")
                if isinstance(entry.get(f), str) and entry[f].endswith((".pc2", ".glb"))]

    kept = {path for e in entries if e.get("status") != "failed" for path in named(e)}
    for entry in entries:
        if entry.get("status") == "failed":
            for path in named(entry):
                # An output left from an earlier run of the job would pass for this
                # one's; another job's output (the same name twice) is that job's.
                if path not in kept and os.path.isfile(path):
                    os.unlink(path)


def _bake_planned(client, todo, entries, plans, run_dir, build, vask, progress, retries, manifest_path):
    from distributed import as_completed

    futures, owner = [], {}
    total_frames = 0
    for index, plan in todo:
        plan["results"] = [None] * len(plan["shards"])
        plan["left"] = len(plan["shards"])
        plan["started"] = time.monotonic()
        for s, frames in enumerate(plan["shards"]):
            name = "%d-%s.pc2" % (index + 1, "all" if frames is None else "%d-%d" % frames)
            future = client.submit(run_shard, vask, build, plan["scene"], plan["poses"], plan["shape"], frames,
                                   os.path.join(run_dir, name), key="vask-shard-%s-%s" % (uuid.uuid4().hex, name),
                                   pure=False, retries=retries)
            owner[future.key] = (index, s)
            futures.append(future)
            total_frames += 0 if frames is None else frames[1] - frames[0] + 1
        if plan["glb"]:
            # Morph targets do not join: the glTF is one bake of all the frames.
            name = "%d.glb" % (index + 1)
            future = client.submit(run_shard, vask, build, plan["scene"], plan["poses"], plan["shape"],
                                   plan["frames"], os.path.join(run_dir, name),
                                   key="vask-shard-%s-%s" % (uuid.uuid4().hex, name), pure=False, retries=retries)
            plan["results"].append(None)
            plan["left"] += 1
            owner[future.key] = (index, len(plan["shards"]))
            futures.append(future)
    report = progress
    if progress is None:
        report = _Progress(sys.stderr, len(futures), total_frames)
    done = frames_done = 0
    for future in as_completed(futures):
        index, s = owner[future.key]
        plan = plans[index]
        try:
            result = future.result()
        except Exception as e:  # the shard failed on every worker it was given
            result = {"error": "shard failed: %s" % (str(e) or type(e).__name__)}
        future.release()
        plan["results"][s] = result
        plan["left"] -= 1
        done += 1
        frames = plan["shards"][s] if s < len(plan["shards"]) else None
        frames_done += 0 if frames is None else frames[1] - frames[0] + 1
        if report:
            if isinstance(report, _Progress):
                report(done, frames_done, final=done == len(futures))
            else:
                report(done, len(futures), frames_done, total_frames)
        if plan["left"] == 0:
            _finish(plan, entries[index])
            _write_manifest(manifest_path, build, [_stored(e) for e in entries])
    _drop_failed_outputs(entries, plans, os.path.dirname(manifest_path))
    _write_manifest(manifest_path, build, [_stored(e) for e in entries])


def _finish(plan, entry):
    errors = [r["error"] for r in plan["results"] if "error" in r]
    try:
        if errors:
            raise FarmError(errors[0])
        size, digest, vertices, count = _merge(plan["results"][:len(plan["shards"])], plan["out"])
        if plan["glb"]:
            glb = plan["results"][-1]
            if _file_sha256(glb["path"]) != glb["sha256"]:
                raise FarmError("%s changed after its worker wrote it" % glb["path"])
            os.makedirs(os.path.dirname(plan["glb"]), exist_ok=True)
            os.replace(glb["path"], plan["glb"])
            entry.update(glb_sha256=glb["sha256"], glb_size=glb["size"])
        first = plan["frames"][0] if plan["frames"] else None
        entry.update(status="done", sha256=digest, size=size, vertices=vertices,
                     frames=[first, first + count - 1] if first is not None else None,
                     shards=[list(f) for f in plan["shards"] if f is not None],
                     seconds=round(time.monotonic() - plan["started"], 3))
        if entry["frames"] is None:
            del entry["frames"]
    except (FarmError, OSError) as e:
        entry.update(status="failed", error=str(e))
    finally:
        for r in plan["results"]:
            if "path" in r:
                try:
                    os.unlink(r["path"])
                except OSError:
                    pass


# --- the command -------------------------------------------------------------


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(1, "%s: %s\n" % (self.prog, message))


def main(argv=None):
    parser = _Parser(prog="python3 -m vask.farm", description="Bakes a list of jobs on a Dask cluster.")
    parser.add_argument("jobs", metavar="JOBS.json", help="the jobs file")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="the Dask scheduler to run the shards on")
    where.add_argument("--local", metavar="N", type=int, help="start N worker processes on 127.0.0.1 (default 2)")
    parser.add_argument("--out", metavar="DIR", help="the output folder (default: the jobs file's folder)")
    parser.add_argument("--frames-per-shard", metavar="K", type=int, default=DEFAULT_FRAMES_PER_SHARD,
                        help="frames a shard (default %d)" % DEFAULT_FRAMES_PER_SHARD)
    parser.add_argument("--build", choices=("r4", "r5"), default="r4", help="the plug-in build (default r4)")
    parser.add_argument("--vask", metavar="PATH", help="the vask program (default: VASK_EXE, else on PATH)")
    args = parser.parse_args(argv)
    if args.local is not None and args.local < 1:
        parser.error("--local needs at least 1 worker, not %d" % args.local)
    if args.frames_per_shard < 1:
        parser.error("--frames-per-shard must be above 0, not %d" % args.frames_per_shard)
    try:
        jobs = load_jobs(args.jobs)
        client = None
        if args.scheduler:
            from distributed import Client
            try:
                client = Client(args.scheduler, timeout=30)
            except (OSError, ValueError) as e:  # ValueError: an address it cannot parse
                raise FarmError("cannot reach the scheduler %s: %s" % (args.scheduler, e)) from None
        try:
            entries = bake_many(jobs, client=client, frames_per_shard=args.frames_per_shard,
                                base=os.path.dirname(os.path.abspath(args.jobs)), out_dir=args.out,
                                build=args.build, vask=args.vask, workers=args.local or 2)
        finally:
            if client is not None:
                client.close()
    except FarmError as e:
        print("farm: %s" % e, file=sys.stderr)
        return 1
    failed = [e for e in entries if e["status"] == "failed"]
    for e in entries:
        if e["status"] == "failed":
            print("farm: failed: %s: %s" % (e.get("out"), e["error"]), file=sys.stderr)
    done = sum(e["status"] == "done" for e in entries)
    skipped = sum(e["status"] == "skipped" for e in entries)
    print("farm: %d baked, %d already done, %d failed; manifest %s" % (
        done, skipped, len(failed), os.path.join(os.path.abspath(args.out or os.path.dirname(os.path.abspath(args.jobs))), MANIFEST)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
