"""The vask module against the vask program, its arrays, its errors and its threads."""

import json
import os
import subprocess
import threading
import time

import numpy as np
import pytest

import vask
from conftest import BUILD, DEMO_COPY, SOURCE_DIR, run_vask

POSE = "joint elbow 45\njoint twist 30\n"


# --- the same results as vask run -------------------------------------------------


def test_demo_posed_from_python_matches_vask_run(demo_dir, demo_scene, tmp_path):
    printed = demo_scene.run(POSE)
    posed = demo_scene.mesh(DEMO_COPY).vertices

    script = tmp_path / "pose.vask"
    script.write_text(POSE + "save posed.json\n")
    r = run_vask("run", str(script), "--scene", str(demo_dir / "scene.json"))
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == printed
    from_vask = vask.Scene.load(tmp_path / "posed.json", build=BUILD).mesh(DEMO_COPY).vertices
    before = vask.Scene.load(demo_dir / "scene.json", build=BUILD).mesh(DEMO_COPY).vertices

    assert posed.tobytes() == from_vask.tobytes()
    assert not np.array_equal(posed, before), "the pose moved nothing"


def test_set_joint_is_the_joint_command(demo_dir, demo_scene):
    demo_scene.set_joint("elbow", 45)
    demo_scene.set_joint("twist", 30)
    by_script = vask.Scene.load(demo_dir / "scene.json", build=BUILD)
    by_script.run(POSE)
    assert demo_scene.joints["elbow"] == 45.0
    assert demo_scene.joints == by_script.joints
    assert demo_scene.mesh(DEMO_COPY).vertices.tobytes() == by_script.mesh(DEMO_COPY).vertices.tobytes()


def test_save_and_load_keep_every_vertex(demo_scene, tmp_path):
    demo_scene.run(POSE)
    demo_scene.save(tmp_path / "s.json")
    again = vask.Scene.load(str(tmp_path / "s.json"), build=BUILD)
    assert again.mesh(DEMO_COPY).vertices.tobytes() == demo_scene.mesh(DEMO_COPY).vertices.tobytes()


# --- arrays -----------------------------------------------------------------------


def test_grid_arrays(grid_scene):
    m = grid_scene.mesh("g")
    v = m.vertices
    assert v.dtype == np.float32 and v.shape == (6, 3) and v.flags.c_contiguous
    # Row by row from the corner at (-1, -1).
    assert v[0].tolist() == [-1.0, -1.0, 0.0] and v[5].tolist() == [1.0, 1.0, 0.0]
    counts, indices = m.face_vertex_counts, m.face_vertex_indices
    assert counts.dtype == np.int32 and indices.dtype == np.int32
    assert counts.tolist() == [4, 4]
    assert indices.shape == (8,) and sorted(set(indices.tolist())) == list(range(6))
    # A new array each time: changing one leaves the mesh alone.
    v[0] = 9
    assert m.vertices[0, 0] == -1.0


def test_set_vertices_takes_any_float32_layout(grid_scene):
    m = grid_scene.mesh("g")
    wide = np.zeros((6, 6), dtype=np.float32)
    wide[:, ::2] = np.arange(18, dtype=np.float32).reshape(6, 3)
    m.set_vertices(wide[:, ::2])  # a strided view, not contiguous
    assert m.vertices.tolist() == np.arange(18, dtype=np.float32).reshape(6, 3).tolist()
    m.set_vertices(np.asfortranarray(np.ones((6, 3), dtype=np.float32)))
    assert (m.vertices == 1).all()


@pytest.mark.parametrize(
    "given, error, words",
    [
        (np.zeros((6, 3)), TypeError, "float32"),
        (np.zeros((6, 3), dtype=np.int32), TypeError, "float32"),
        ([[0.0, 0.0, 0.0]] * 6, TypeError, "numpy.ndarray"),
        (np.zeros((6, 2), dtype=np.float32), ValueError, "(N, 3)"),
        (np.zeros(18, dtype=np.float32), ValueError, "(N, 3)"),
        (np.zeros((5, 3), dtype=np.float32), ValueError, "(6, 3)"),
        (np.array([[0, 0, 0]] * 5 + [[0, np.nan, 0]], dtype=np.float32), ValueError, "vertex 5 is not finite"),
        (np.array([[np.inf, 0, 0]] * 6, dtype=np.float32), ValueError, "vertex 0 is not finite"),
    ],
)
def test_set_vertices_refuses(grid_scene, given, error, words):
    m = grid_scene.mesh("g")
    before = m.vertices
    with pytest.raises(error) as e:
        m.set_vertices(given)
    assert words in str(e.value)
    assert m.vertices.tobytes() == before.tobytes()


def test_set_vertices_refuses_a_target_copy_and_moves_the_reference(demo_scene):
    copy = demo_scene.mesh(DEMO_COPY)
    with pytest.raises(vask.Error, match=r"\[TARGET\] copy"):
        copy.set_vertices(copy.vertices)
    reference = demo_scene.mesh("/arm/[TARGET] 5/#arm_tube")
    v = reference.vertices
    v[:, 1] += 0.01
    reference.set_vertices(v)
    demo_scene.set_joint("elbow", 40)  # the next pass starts from the new reference
    assert reference.vertices.tobytes() == v.tobytes()
    assert abs(float(copy.vertices[0, 1] - v[0, 1])) < 1e-5  # the shoulder end stays with the reference


# --- errors -----------------------------------------------------------------------


def test_failing_line_raises_and_keeps_what_ran():
    s = vask.Scene(build=BUILD)
    with pytest.raises(vask.ScriptError) as e:
        s.run("add part a\n\nbogus word\nadd part b")
    assert str(e.value) == '3: unknown command "bogus"'
    assert e.value.line == 3
    assert isinstance(e.value, vask.Error)
    names = [shape["name"] for shape in s.shapes()]
    assert "a" in names and "b" not in names


def test_errors_carry_vask_messages(tmp_path):
    bad = tmp_path / "bad.json"
    bad.write_text('{"format": "vask-scene", "version": 1, "root": ')
    empty = tmp_path / "empty.vask"
    empty.write_text("")
    r = run_vask("run", str(empty), "--scene", str(bad))
    assert r.returncode == 1
    with pytest.raises(vask.Error) as e:
        vask.Scene.load(bad, build=BUILD)
    assert str(e.value) == r.stderr.strip()

    with pytest.raises(vask.Error, match="unknown build"):
        vask.Scene(build="r6")


def test_missing_library_names_the_folder(tmp_path, monkeypatch):
    monkeypatch.setenv("VASK_PLUGIN_DIR", str(tmp_path))
    with pytest.raises(vask.Error) as e:
        vask.Scene(build=BUILD)
    assert str(tmp_path) in str(e.value)


@pytest.mark.parametrize(
    "word, words",
    [("nothing", "no shape"), ("/g/x", "leads nowhere"), ("@999", "no shape has the handle"), ("@x", "not a shape handle")],
)
def test_mesh_lookup_faults_are_key_errors(grid_scene, word, words):
    with pytest.raises(KeyError, match=words):
        grid_scene.mesh(word)


def test_mesh_of_another_kind_and_gone_meshes(grid_scene, tmp_path):
    grid_scene.run("add part p")
    with pytest.raises(KeyError, match="not a polygon mesh"):
        grid_scene.mesh("p")
    m = grid_scene.mesh("g")
    grid_scene.save(tmp_path / "s.json")
    grid_scene.run("delete g")
    with pytest.raises(vask.Error, match="no longer in the scene"):
        m.vertices
    assert "no longer" in repr(m)
    # A scene file loaded anew holds other shapes, even under the same handles.
    grid_scene.run(f'load "{tmp_path / "s.json"}"')
    with pytest.raises(vask.Error, match="no longer in the scene"):
        m.vertices
    assert grid_scene.mesh("g").vertices.shape == (6, 3)


@pytest.mark.parametrize("value", [float("nan"), float("inf"), 1e39])
def test_set_joint_refuses_values_that_are_no_float32(demo_scene, value):
    before = demo_scene.joints
    with pytest.raises(ValueError):
        demo_scene.set_joint("elbow", value)
    assert demo_scene.joints == before


def test_set_joint_of_no_joint(grid_scene):
    with pytest.raises(vask.Error, match="not a joint part"):
        grid_scene.set_joint("g", 1.0)


def test_four_number_joints_and_shared_names(grid_scene):
    grid_scene.run("add joint j four 0\nadd part p\nadd joint k slider 1\nadd joint k slider 2 in p")
    grid_scene.set_joint("j", (1, 2, 3, 4.5))
    assert grid_scene.joints == {"j": (1.0, 2.0, 3.0, 4.5), "/k": 1.0, "/p/k": 2.0}
    with pytest.raises(ValueError):
        grid_scene.set_joint("j", (1, 2, float("nan"), 4))


# --- what a scene holds -----------------------------------------------------------


def test_shapes_joints_and_repr(demo_scene):
    shapes = {s["path"]: s for s in demo_scene.shapes()}
    assert shapes["/"]["type"] == "part"
    assert shapes[DEMO_COPY]["type"] == "mesh" and shapes[DEMO_COPY]["vertices"] > 0
    assert set(demo_scene.joints) >= {"elbow", "twist"}
    assert repr(demo_scene) == f"<vask.Scene build={BUILD}: {len(shapes)} shapes, 2 meshes, 3 joints>"
    assert repr(vask.Scene(build=BUILD)) == f"<vask.Scene build={BUILD}: 1 shape, 0 meshes, 0 joints>"
    m = demo_scene.mesh(DEMO_COPY)
    assert repr(m) == f'<vask.Mesh @{m.handle} "{DEMO_COPY}": {len(m.vertices)} vertices, {len(m.face_vertex_counts)} faces>'


def test_exports_write_the_present_vertices(demo_scene, tmp_path):
    demo_scene.set_joint("elbow", 20)
    demo_scene.export_obj(DEMO_COPY, tmp_path / "copy.obj")
    v = [line for line in (tmp_path / "copy.obj").read_text().splitlines() if line.startswith("v ")]
    assert len(v) == len(demo_scene.mesh(DEMO_COPY).vertices)
    demo_scene.export_gltf("all", tmp_path / "all.glb")
    assert (tmp_path / "all.glb").read_bytes()[:4] == b"glTF"


def test_dialog_answers_through_run_even_a_later_one(demo_scene):
    vask_part = '"/arm/[VASK] 5"'
    assert demo_scene.run("answer ok 4=1") == []
    printed = demo_scene.run(f"invoke {vask_part}")  # takes the answer queued by the run before
    assert printed[0] == 'dialog: "[VASK] 5" info'
    assert 'dialog-item: 4 check "Turbo mode" value 0 -> 1' in printed
    printed = demo_scene.run(f"answer cancel\ninvoke {vask_part}")
    assert 'dialog-item: 4 check "Turbo mode" value 1' in printed


# --- pose files -------------------------------------------------------------------

# Elbow and twist keyed together over 120 frames, as the animation example does.
POSES = {
    "fps": 24,
    "frames": [1, 120],
    "joints": {
        "elbow": [[1, 0, "smooth"], [48, 150, "smooth"], [120, 90, "smooth"]],
        "twist": [[1, 0, "linear"], [24, 0, "smooth"], [72, 90, "smooth"], [120, 30, "smooth"]],
    },
}


@pytest.fixture()
def pose_file(tmp_path):
    path = tmp_path / "poses.json"
    path.write_text(json.dumps(POSES))
    return path


def run_script(demo_dir, tmp_path, text):
    script = tmp_path / "lines.vask"
    script.write_text(text)
    r = run_vask("run", str(script), "--scene", str(demo_dir / "scene.json"))
    assert r.returncode == 0, r.stderr


def scene_bytes(scene, path):
    scene.save(path)
    return path.read_bytes()


@pytest.mark.parametrize("given", ["path", "dict"])
def test_bake_gives_the_point_cache_of_vask_run(demo_dir, demo_scene, pose_file, tmp_path, given):
    run_script(demo_dir, tmp_path, f'bake --poses "{pose_file}" --frames 30-60 "{DEMO_COPY}" "{tmp_path / "b.pc2"}"\n')
    cache = (tmp_path / "b.pc2").read_bytes()
    before = scene_bytes(demo_scene, tmp_path / "before.json")

    baked = demo_scene.bake(pose_file if given == "path" else POSES, DEMO_COPY, frames=(30, 60))
    n = len(demo_scene.mesh(DEMO_COPY).vertices)
    assert baked.shape == (31, n, 3) and baked.dtype == np.float32 and baked.flags.c_contiguous
    assert baked.astype("<f4").tobytes() == cache[32:]
    assert not np.array_equal(baked[0], baked[-1]), "the bake moved nothing"
    assert scene_bytes(demo_scene, tmp_path / "after.json") == before, "the scene was not put back"


def test_bake_takes_the_files_frames_and_pose_sets_one_of_them(demo_dir, demo_scene, pose_file):
    baked = demo_scene.bake(pose_file, DEMO_COPY)
    assert baked.shape[0] == 120
    demo_scene.pose(POSES, 48)
    assert demo_scene.joints["elbow"] == 150.0
    assert demo_scene.mesh(DEMO_COPY).vertices.tobytes() == baked[47].tobytes()


@pytest.mark.parametrize("given", ["path", "dict"])
def test_pose_is_the_pose_command(demo_dir, demo_scene, pose_file, tmp_path, given):
    run_script(demo_dir, tmp_path, f'pose "{pose_file}" 37.25\nsave "{tmp_path / "p.json"}"\n')
    by_vask = vask.Scene.load(tmp_path / "p.json", build=BUILD)
    demo_scene.pose(pose_file if given == "path" else POSES, 37.25)
    assert demo_scene.joints == by_vask.joints
    assert demo_scene.mesh(DEMO_COPY).vertices.tobytes() == by_vask.mesh(DEMO_COPY).vertices.tobytes()


def keyed(**joints):
    return {"frames": [1, 10], "joints": joints}


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda s: s.pose(keyed(nope=[[1, 0], [10, 5]]), 3), vask.Error, '<pose dict>: /joints/nope: no shape is named "nope"'),
        (lambda s: s.pose(keyed(elbow=[[1, 0, "bouncy"]]), 3), vask.Error, "<pose dict>: /joints/elbow/0/2"),
        (lambda s: s.pose(keyed(elbow=[[1, float("nan")]]), 3), vask.Error, "<pose dict>"),
        (lambda s: s.pose({"joints": {"elbow": [[1, 0], [10, 90]], "twist": [[1, "x"]]}}, 3), vask.Error, "/joints/twist"),
        (lambda s: s.pose("no-such-poses.json", 3), vask.Error, "no-such-poses.json"),
        (lambda s: s.pose(42, 3), TypeError, "a path or a dict"),
        (lambda s: s.pose(keyed(elbow=[[1, object()]]), 3), TypeError, "object"),
        (lambda s: s.pose(keyed(elbow=[[1, 0], [10, 90]]), float("nan")), ValueError, "frame"),
        (lambda s: s.pose(keyed(elbow=[[1, 0], [10, 90]]), "3"), TypeError, "frame"),
        (lambda s: s.bake(keyed(elbow=[[1, 0], [10, 90]]), DEMO_COPY, frames=(0, 5)), vask.Error, "lies outside"),
        (lambda s: s.bake(keyed(elbow=[[1, 0], [10, 90]]), DEMO_COPY, frames=(5, 2)), vask.Error, "runs backwards"),
        (lambda s: s.bake(keyed(elbow=[[1, 0], [10, 90]]), DEMO_COPY, frames=(1.5, 3)), TypeError, "whole frame"),
        (lambda s: s.bake(keyed(elbow=[[1, 0], [10, 90]]), DEMO_COPY, frames=5), TypeError, "(first, last)"),
        (lambda s: s.bake(keyed(elbow=[[1, 0], [10, 90]]), "elbow"), vask.Error, "is not a polygon mesh"),
        (lambda s: s.bake(keyed(elbow=[[1, 0], [10, 90]]), "nothing"), vask.Error, 'no shape is named "nothing"'),
        (lambda s: s.bake({"frames": [1, 200000], "joints": {}}, DEMO_COPY), vask.Error, "at most 100000"),
    ],
)
def test_pose_and_bake_refuse_and_leave_the_scene(demo_scene, tmp_path, call, error, words):
    before = scene_bytes(demo_scene, tmp_path / "before.json")
    with pytest.raises(error) as e:
        call(demo_scene)
    assert words in str(e.value)
    assert scene_bytes(demo_scene, tmp_path / "after.json") == before


def test_pose_of_a_dict_takes_numpy_numbers(demo_scene):
    demo_scene.pose({"joints": {"elbow": [[np.float32(1), np.int64(0)], [10, np.float64(90)]]}}, np.float32(5.5))
    assert demo_scene.joints["elbow"] == pytest.approx(45.0)


# --- threads and several scenes ---------------------------------------------------


@pytest.mark.parametrize("how", ["bake line", "scene.bake"])
def test_other_threads_run_during_a_long_bake(demo_scene, tmp_path, how):
    # Frames enough that the bake lasts well beyond a thread switch on a fast machine.
    poses = {"frames": [1, 600], "joints": {"elbow": [[1, 0, "linear"], [600, 150, "linear"]]}}
    bake = {
        "bake line": lambda: demo_scene.run(f'bake elbow 0 150 600 "{DEMO_COPY}" "{tmp_path / "b.glb"}"'),
        "scene.bake": lambda: demo_scene.bake(poses, DEMO_COPY),
    }[how]
    seen = []  # when the other thread ran, every 100 turns
    done = threading.Event()

    def count():
        turns = 0
        while not done.is_set():
            turns += 1
            if turns % 100 == 0:
                seen.append(time.monotonic())

    t = threading.Thread(target=count)
    t.start()
    try:
        time.sleep(0.02)
        began = time.monotonic()
        bake()
        took = time.monotonic() - began
    finally:
        done.set()
        t.join()
    assert took > 0.05, "the bake was too short to show anything"
    # In the middle of the bake: a thread switch at its start or end does not count.
    middle = [x for x in seen if began + 0.25 * took < x < began + 0.75 * took]
    assert len(middle) > 10, f"the other thread ran {len(middle)} times in the middle of a {took:.2f} s bake"


def test_scenes_are_independent(demo_dir):
    a = vask.Scene.load(demo_dir / "scene.json", build=BUILD)
    b = vask.Scene.load(demo_dir / "scene.json", build=BUILD)
    other = vask.Scene.load(demo_dir / "scene.json", build="r5" if BUILD == "r4" else "r4")
    rest = b.mesh(DEMO_COPY).vertices
    a.set_joint("elbow", 10)
    other.set_joint("elbow", 10)
    assert b.mesh(DEMO_COPY).vertices.tobytes() == rest.tobytes()
    assert a.joints["elbow"] == 10.0 and b.joints["elbow"] != 10.0
    assert a.mesh(DEMO_COPY).vertices.tobytes() == other.mesh(DEMO_COPY).vertices.tobytes()


def test_scenes_posed_from_two_threads_at_once(demo_dir):
    scenes = [vask.Scene.load(demo_dir / "scene.json", build=BUILD) for _ in range(2)]
    results = [None, None]

    def pose(k):
        for degrees in range(0, 150, 10):
            scenes[k].set_joint("elbow", degrees + k)
        results[k] = scenes[k].mesh(DEMO_COPY).vertices

    threads = [threading.Thread(target=pose, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    alone = vask.Scene.load(demo_dir / "scene.json", build=BUILD)
    for k in range(2):
        alone.set_joint("elbow", 140 + k)
        assert results[k].tobytes() == alone.mesh(DEMO_COPY).vertices.tobytes()


# --- the example ------------------------------------------------------------------


def test_example_script_runs(demo_dir, tmp_path, python):
    example = os.path.join(SOURCE_DIR, "examples", "python", "pose_arm.py")
    r = subprocess.run(
        [python, example, str(demo_dir / "scene.json"), str(tmp_path / "posed.obj"), "--build", BUILD],
        capture_output=True,
        text=True,
    )
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "posed.obj").stat().st_size > 0
    assert "vertices" in r.stdout
