"""vask.farm on a LocalCluster of two workers on 127.0.0.1: the joined shards
are the bytes of one bake, a worker killed mid-run costs nothing, a bad job
fails alone, and a second run skips what is done."""

import hashlib
import json
import os
import signal
import subprocess
import sys

import pytest

from conftest import BUILD, DEMO_COPY, VASK_EXE, run_vask

distributed = pytest.importorskip("distributed")
from vask import farm  # noqa: E402

pytestmark = pytest.mark.skipif(not VASK_EXE, reason="VASK_EXE names no vask program")

# Three animations of the demo's arm, 60 frames or so each; the last has no
# "frames" and fractional keys, so its range comes from the keys (0 to 60).
POSES = {
    "bend.json": {"fps": 24, "frames": [1, 60],
                  "joints": {"elbow": [[1, 0, "smooth"], [30, 140, "smooth"], [60, 40, "smooth"]]}},
    "twist.json": {"fps": 24, "frames": [1, 60],
                   "joints": {"twist": [[1, -30, "linear"], [60, 60, "linear"]],
                              "elbow": [[1, 20, "step"], [40, 90, "step"]]}},
    "keys.json": {"joints": {"elbow": [[0.5, 10, "linear"], [59.2, 120, "smooth"]]}},
}


def _farm_command(*argv, **kw):
    # The package as this test imports it, whatever folder the command runs in.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(os.path.dirname(os.path.abspath(farm.__file__)))] + os.environ.get("PYTHONPATH", "").split(os.pathsep)))
    return subprocess.run([sys.executable, "-m", "vask.farm", *argv], capture_output=True, text=True, env=env, **kw)


def _sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


@pytest.fixture(scope="module")
def anim(demo_dir, tmp_path_factory):
    """The pose files, a jobs list for them and each job's single-process bake."""
    folder = tmp_path_factory.mktemp("farm")
    jobs, reference = [], {}
    for name, doc in POSES.items():
        (folder / name).write_text(json.dumps(doc))
        out = name.replace(".json", ".pc2")
        jobs.append({"scene": str(demo_dir / "scene.json"), "poses": name, "shape": DEMO_COPY, "out": out})
        if name == "bend.json":
            jobs[-1]["glb"] = "bend.glb"
        (folder / "ref").mkdir(exist_ok=True)
        script = folder / ("ref-" + name.replace(".json", ".vask"))
        outs = [out] + ([jobs[-1]["glb"]] if "glb" in jobs[-1] else [])
        script.write_text('load "%s"\n' % (demo_dir / "scene.json") + "".join(
            'bake --poses "%s" "%s" "%s"\n' % (folder / name, DEMO_COPY, folder / "ref" / o) for o in outs))
        r = run_vask("run", str(script))
        assert r.returncode == 0, r.stderr
        for o in outs:
            reference[o] = (folder / "ref" / o).read_bytes()
    return folder, jobs, reference


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as c:
        yield c


def _bake(anim, out_dir, client, **kw):
    folder, jobs, _ = anim
    return farm.bake_many(jobs, client=client, frames_per_shard=16, base=folder, out_dir=out_dir, build=BUILD,
                          vask=VASK_EXE, progress=False, **kw)


def _assert_outputs(anim, out_dir):
    _, _, reference = anim
    manifest = json.loads((out_dir / "manifest.json").read_text())
    for entry in manifest["jobs"]:
        data = (out_dir / entry["out"]).read_bytes()
        assert data == reference[entry["out"]], entry["out"]
        assert entry["sha256"] == hashlib.sha256(data).hexdigest() and entry["size"] == len(data)
        if "glb" in entry:
            glb = (out_dir / entry["glb"]).read_bytes()
            assert glb == reference[entry["glb"]] and entry["glb_sha256"] == hashlib.sha256(glb).hexdigest()
    assert not (out_dir / ".vask-farm").exists()
    return manifest


def test_joined_shards_are_one_bake_and_a_second_run_skips_them(anim, client, tmp_path):
    entries = _bake(anim, tmp_path, client)
    assert [e["status"] for e in entries] == ["done"] * 3
    manifest = _assert_outputs(anim, tmp_path)
    bend, _, keys = manifest["jobs"]
    assert bend["frames"] == [1, 60] and bend["shards"] == [[1, 16], [17, 32], [33, 48], [49, 60]]
    assert keys["frames"] == [0, 60]

    # Resume: what matches its manifest entry is not baked again; a damaged
    # output and a changed pose file are.
    (tmp_path / "bend.pc2").write_bytes(b"damaged")
    mtime = (tmp_path / "keys.pc2").stat().st_mtime_ns
    folder = anim[0]
    twist = json.loads((folder / "twist.json").read_text())
    try:
        (folder / "twist.json").write_text(json.dumps(dict(twist, fps=30)))
        entries = _bake(anim, tmp_path, client)
    finally:
        (folder / "twist.json").write_text(json.dumps(twist))
    assert [e["status"] for e in entries] == ["done", "done", "skipped"]
    assert (tmp_path / "keys.pc2").stat().st_mtime_ns == mtime
    assert (tmp_path / "bend.pc2").read_bytes() == anim[2]["bend.pc2"]


def test_a_worker_killed_mid_run_changes_nothing(anim, tmp_path):
    killed = []
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as c:
        pids = c.run(os.getpid)

        def kill_a_busy_worker(done, total, frames, frames_total):
            if killed:
                return
            busy = [addr for addr, keys in c.processing().items() if keys and addr in pids]
            if busy:
                os.kill(pids[busy[0]], signal.SIGKILL)
                killed.append(pids[busy[0]])

        folder, jobs, _ = anim
        entries = farm.bake_many(jobs, client=c, frames_per_shard=16, base=folder, out_dir=tmp_path, build=BUILD,
                                 vask=VASK_EXE, progress=kill_a_busy_worker)
    assert killed, "no worker was busy to kill"
    assert [e["status"] for e in entries] == ["done"] * 3
    _assert_outputs(anim, tmp_path)


def test_bad_jobs_fail_alone_from_the_command_line(anim, tmp_path):
    folder, jobs, reference = anim
    (tmp_path / "ghost.json").write_text(json.dumps({"frames": [1, 20], "joints": {"nosuch": [[1, 0], [20, 5]]}}))
    plain = {k: v for k, v in jobs[0].items() if k != "glb"}
    bad = [
        dict(jobs[0], poses=str(folder / "bend.json")),
        dict(plain, scene="missing.json", out="missing.pc2"),
        dict(plain, poses="ghost.json", out="ghost.pc2", glb="ghost.glb"),
        dict(plain, out="bend.obj"),
    ]
    jobs_file = tmp_path / "jobs.json"
    jobs_file.write_text(json.dumps({"jobs": bad}))
    (tmp_path / "ghost.pc2").write_bytes(b"left from an earlier run")
    (tmp_path / "ghost.glb").write_bytes(b"left from an earlier run")
    r = _farm_command(str(jobs_file), "--local", "2", "--build", BUILD, "--vask", VASK_EXE, timeout=300)
    assert r.returncode == 1, r.stderr
    assert (tmp_path / "bend.pc2").read_bytes() == reference["bend.pc2"]
    assert (tmp_path / "bend.glb").read_bytes() == reference["bend.glb"]
    assert not [p for p in ("missing.pc2", "ghost.pc2", "ghost.glb") if (tmp_path / p).exists()]
    assert not [p for p in os.listdir(tmp_path) if p.startswith(".")]
    good, missing, ghost, obj = json.loads((tmp_path / "manifest.json").read_text())["jobs"]
    assert good["sha256"] == _sha(tmp_path / "bend.pc2") and "error" not in good
    assert "missing.json" in missing["error"] and missing["scene"] == "missing.json"
    assert "nosuch" in ghost["error"] and "sha256" not in ghost
    assert ".pc2" in obj["error"]
    assert "3 failed" in r.stdout


@pytest.mark.parametrize("argv, message", [
    (["nowhere.json"], "cannot read the jobs file"),
    (["{jobs}", "--local", "0"], "at least 1 worker"),
    (["{jobs}", "--local", "1", "--scheduler", "tcp://127.0.0.1:1"], "not allowed with"),
])
def test_a_refused_command_exits_1_and_says_why(tmp_path, argv, message):
    jobs = tmp_path / "jobs.json"
    jobs.write_text('{"jobs": []}')
    argv = [a.replace("{jobs}", str(jobs)) for a in argv]
    r = _farm_command(*argv, timeout=60, cwd=tmp_path)
    assert r.returncode == 1
    assert message in r.stderr


def _pc2(vertices, start, frames, fill):
    head = b"POINTCACHE2\0" + __import__("struct").pack("<iiffi", 1, vertices, start, 1.0, frames)
    return head + bytes([fill]) * (12 * vertices * frames)


@pytest.mark.parametrize("shards, error", [
    ([(2, 1, 3, 1), (2, 4, 2, 2)], None),
    ([(2, 1, 3, 1), (3, 4, 2, 2)], "does not follow"),     # another mesh
    ([(2, 1, 3, 1), (2, 5, 2, 2)], "does not follow"),     # a frame missing
    ([(2, 1, 3, 1), (2, 4, 2, 2)], "changed after"),        # hash not the worker's
])
def test_joining_checks_every_shard(tmp_path, shards, error):
    results, body = [], b""
    for i, (vertices, start, frames, fill) in enumerate(shards):
        data = _pc2(vertices, start, frames, fill)
        path = tmp_path / ("part-%d.pc2" % i)
        path.write_bytes(data)
        results.append({"path": str(path), "size": len(data), "sha256": hashlib.sha256(data).hexdigest()})
        body += data[32:]
    if error == "changed after":
        results[1]["sha256"] = "0" * 64
    out = tmp_path / "out" / "job.pc2"
    if error:
        with pytest.raises(farm.FarmError, match=error):
            farm._merge(results, str(out))
        assert not out.parent.exists() or os.listdir(out.parent) == []
        return
    size, digest, vertices, frames = farm._merge(results, str(out))
    expected = _pc2(2, 1, 5, 0)[:32] + body
    assert out.read_bytes() == expected and (size, vertices, frames) == (len(expected), 2, 5)
    assert digest == hashlib.sha256(expected).hexdigest()
