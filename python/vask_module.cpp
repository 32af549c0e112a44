// The Python module: our host and the plug-in in-process, as `vask run` has
// them. Every call that runs the host (a pass, a load, a save, a bake) lets
// go of the GIL; one lock keeps the plug-in to one caller at a time, since
// its entry points share process-wide state (the host in use, busy flags).

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "host/host.h"
#include "tools/plugin_path.h"
#include "tools/pose_file.h"
#include "tools/scene_bridge.h"
#include "tools/scene_doc.h"
#include "tools/script.h"
#include "tools/tool_error.h"

namespace py = pybind11;

namespace {

using vask::part_custom_joint;
using vask::part_joint4;
using vask::part_slider;
using vask::shape_disk;
using vask::shape_light;
using vask::shape_line;
using vask::shape_part;
using vask::shape_polygon_mesh;
using vask::shape_sphere;
using vask::tool::type_word;

// Mesh::vertices copies the host's vec3 array straight into an (N, 3) float array, which needs
// vec3 to be three floats with no padding.
static_assert(sizeof(vask::vec3) == 3 * sizeof(float), "vertices are read as packed float triples");

// The plug-in's entry points are not to be entered by two threads at once,
// whichever scene calls: taken only with the GIL released, and never held
// while waiting for the GIL.
std::mutex& plugin_lock() {
    // A function-local static: the one mutex is made on first use and shared by every Scene in the
    // process.
    static std::mutex m;
    return m;
}

// Runs f with the GIL released and the plug-in to ourselves.
template <class F>
auto unlocked(F&& f) {
    // The GIL is let go before the lock is taken, so a thread waiting here holds neither; locals
    // end in reverse order, so the lock is freed before the GIL is taken back.
    py::gil_scoped_release free_gil;
    std::lock_guard<std::mutex> hold(plugin_lock());
    return f();
}

// The folder of this module's own file: the libraries of both builds lie beside it.
std::string module_folder() {
    Dl_info info{};
    // dladdr maps the address of a function in this module to the loaded file that holds it;
    // dli_fname is that file's path.
    if (dladdr(reinterpret_cast<const void*>(&module_folder), &info) == 0 || !info.dli_fname)
        throw vask::tool::tool_error("cannot find the plug-in library: the module's own path is unknown");
    return std::filesystem::path(info.dli_fname).parent_path().string();
}

std::unique_ptr<vhost::plugin_library> open_plugin(const std::string& build) {
    const std::string path = vask::tool::find_plugin(build, module_folder());
    // A load failure is reported with the path tried, and reaches Python as vask.Error through the
    // translator below.
    try {
        return vhost::plugin_library::load(path);
    } catch (const std::exception& e) {
        throw vask::tool::tool_error("cannot load the plug-in library " + path + ": " + e.what());
    }
}

std::string path_of_node(const vhost::node* n) {
    std::string path;
    // Each name is put in front while climbing; the node without a parent adds nothing, so a son
    // of the top named arm gives /arm and the top itself gives /.
    for (const vhost::node* p = n; p && p->parent_node(); p = p->parent_node()) path = "/" + p->name_utf8() + path;
    return path.empty() ? "/" : path;
}

// A [TARGET]: a joint part linked to a [VASK] part; its first son is the
// reference, the others the copies that every pass rewrites.
bool is_target(const vhost::node* n) {
    return n->is_part() && (n->part_kind_value() == part_custom_joint || n->part_kind_value() == part_slider) &&
           n->stream_owner(vask::ids::linked_part_key).has_value();
}

bool in_target_copy(const vhost::node* n) {
    // At each step up, if the parent is a [TARGET] and the node just below it is not its first
    // son, n lies inside a copy. With a [TARGET] T whose sons are R then C1, a mesh under C1
    // answers true and one under R false.
    for (const vhost::node* p = n; p && p->parent_node(); p = p->parent_node()) {
        const vhost::node* up = p->parent_node();
        if (is_target(up) && up->sons().front() != p) return true;
    }
    return false;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string counted(size_t n, const std::string& what) {
    // counted(1, "mesh") gives "1 mesh", counted(2, "mesh") "2 meshes", counted(3, "face") "3
    // faces".
    return std::to_string(n) + " " + what + (n == 1 ? "" : what.back() == 'h' ? "es" : "s");
}

// Narrowed to float first, so the word carries the float a script would read.
std::string float_word(double v) { return vask::tool::float_text(static_cast<float>(v)); }

// What faults in a pose given as a dict name it by, in place of a file.
constexpr const char* dict_name = "<pose dict>";

class Scene;
struct script_failure {};  // only names the Python type

class Mesh {
public:
    // The shared_ptr keeps the Scene alive for as long as any Mesh taken from it lives.
    Mesh(std::shared_ptr<Scene> s, int32_t handle, unsigned long generation)
        : scene_(std::move(s)), handle_(handle), generation_(generation) {}
    py::array_t<float> vertices() const;
    py::array_t<int32_t> face_vertex_counts() const;
    py::array_t<int32_t> face_vertex_indices() const;
    void set_vertices(const py::handle& array);
    std::string repr() const;
    int32_t handle() const { return handle_; }
    std::string path() const;

private:
    // The mesh as it stands; vask.Error when the scene no longer holds it.
    vhost::node& node() const;
    std::shared_ptr<Scene> scene_;
    int32_t handle_;
    unsigned long generation_;  // the scene's when taken: a scene file loaded since holds other shapes
};

class Scene : public std::enable_shared_from_this<Scene> {
public:
    Scene(const std::string& build, std::unique_ptr<vhost::scene> start)
        : build_(build),
          app_(std::make_unique<vhost::host_app>(open_plugin(build), std::move(start))),
          runner_(std::make_unique<vask::tool::script_runner>(*app_, out_, std::cerr)) {
        // The scene object held now counts as generation 0; note_scene adds one whenever the host
        // holds a different object.
        generation_seen_ = &app_->host_scene();
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The components are released through the plug-in: under the lock too.
    ~Scene() {
        std::unique_ptr<py::gil_scoped_release> free_gil;
        // The GIL is let go only when the interpreter is up and this thread holds it, since the
        // last reference can be dropped during shutdown or on a thread without the GIL.
        if (Py_IsInitialized() && PyGILState_Check()) free_gil = std::make_unique<py::gil_scoped_release>();
        std::lock_guard<std::mutex> hold(plugin_lock());
        // runner_ goes first because it was built over *app_ and out_.
        runner_.reset();
        app_.reset();
    }

    static std::shared_ptr<Scene> make(const std::string& build) {
        // Building the host happens under the lock, as every other call into the plug-in does.
        return unlocked([&] { return std::make_shared<Scene>(build, nullptr); });
    }
    static std::shared_ptr<Scene> load(const std::string& path, const std::string& build) {
        return unlocked([&] { return std::make_shared<Scene>(build, vask::tool::load_scene_file(path)); });
    }

    // The lines the host printed; a failing line raises with the lines
    // printed before it.
    std::vector<std::string> run(const std::string& lines) {
        std::string failure;
        std::string printed;
        // The failure is kept as text rather than thrown, so the ScriptError is built after
        // unlocked has taken the GIL back.
        unlocked([&] {
            out_.str("");
            try {
                runner_->run_text(lines, "line", ".");
            } catch (const std::exception& e) {
                failure = e.what();
            }
            // Runs whether or not the script failed, since lines before the failing one may have
            // loaded a scene file.
            note_scene();
            printed = out_.str();
            out_.str("");
        });
        std::vector<std::string> result = split_lines(printed);
        if (!failure.empty()) {
            // "line:N: what" becomes "N: what".
            if (failure.rfind("line:", 0) == 0) failure.erase(0, 5);
            long number = 0;
            try {
                number = std::stol(failure);
            } catch (const std::exception&) {
            }
            py::object error = py::module_::import("vask._vask").attr("ScriptError")(failure);
            error.attr("line") = number;
            error.attr("output") = result;
            // Raises the built object itself, so its line and output attributes reach the caller;
            // error_already_set carries it out.
            PyErr_SetObject(error.get_type().ptr(), error.ptr());
            throw py::error_already_set();
        }
        return result;
    }

    // One command as its words (no quoting needed); the lines it printed.
    std::vector<std::string> words(const std::vector<std::string>& w) {
        std::string printed;
        unlocked([&] {
            out_.str("");
            try {
                runner_->run_words(w);
            } catch (...) {
                // The printed lines of a failed command are dropped, but a scene it loaded is
                // still counted before the failure goes on.
                note_scene();
                out_.str("");
                throw;
            }
            note_scene();
            printed = out_.str();
            out_.str("");
        });
        return split_lines(printed);
    }

    // Name -> value; a four-number joint's value is a tuple of four.
    py::dict joints() {
        std::vector<std::pair<std::string, std::vector<float>>> found;
        unlocked([&] {
            // Names are counted first: a name held by one joint is its key, and a name two joints
            // share gives each of them its path instead.
            std::unordered_map<std::string, int> uses;
            const auto& nodes = app_->host_scene().all_nodes();
            for (const vhost::node* n : nodes)
                if (n->is_joint()) ++uses[n->name_utf8()];
            for (const vhost::node* n : nodes) {
                if (!n->is_joint()) continue;
                const auto& d = n->data();
                std::vector<float> values{d.joint_current};
                // A four-number joint's four current values replace the single one.
                if (n->part_kind_value() == part_joint4) values.assign(d.joint4_current, d.joint4_current + 4);
                found.emplace_back(uses[n->name_utf8()] == 1 ? n->name_utf8() : path_of_node(n), std::move(values));
            }
        });
        py::dict d;
        for (const auto& [name, values] : found) {
            // One value becomes a float, four become a tuple.
            if (values.size() == 1) {
                d[py::str(name)] = values[0];
            } else {
                d[py::str(name)] = py::tuple(py::cast(values));
            }
        }
        return d;
    }

    void set_joint(const std::string& name, double value) { set_joint_values(name, {value}); }
    void set_joint4(const std::string& name, const std::array<double, 4>& values) {
        set_joint_values(name, {values.begin(), values.end()});
    }

    void set_joint_values(const std::string& name, const std::vector<double>& values) {
        std::vector<std::string> w{"joint", name};
        // Every value is checked and turned into a word, so the command reads joint, the name,
        // then one word per value.
        for (double v : values) w.push_back(float_word(checked_float(v, "joint value")));
        words(w);
    }

    // A value a command takes as a 32-bit float, as a script's number is read.
    static float checked_float(double v, const char* what) {
        // A NaN, an infinity or a magnitude above the largest finite float raises ValueError
        // before any command runs.
        if (!std::isfinite(v) || std::fabs(v) > 3.4028234663852886e38)
            throw py::value_error(std::string(what) + " must be a finite 32-bit float, not " +
                                  py::repr(py::float_(v)).cast<std::string>());
        return static_cast<float>(v);
    }

    // The pose tracks of a pose file (path), or of its JSON text from a dict.
    static vhost::pose_tracks read_tracks(const std::string& path, const std::string& text, std::string& name) {
        name = path.empty() ? std::string(dict_name) : path;
        // An empty path means text holds the JSON made from a dict, and faults name it "<pose
        // dict>".
        return path.empty() ? vask::tool::parse_pose_json(text, name) : vask::tool::read_pose_file(path);
    }

    void pose(const std::string& path, const std::string& text, double frame) {
        // Checked before the lock, so a bad frame raises without touching the plug-in.
        const float at = checked_float(frame, "frame");
        unlocked([&] {
            std::string name;
            const vhost::pose_tracks tracks = read_tracks(path, text, name);
            try {
                runner_->pose(tracks, name, at);
            } catch (...) {
                note_scene();
                throw;
            }
            note_scene();
        });
    }

    // (F, N, 3) float32: the array is made once the bake's checks have
    // passed and filled frame by frame, with no Python object a frame.
    py::array_t<float> bake(const std::string& path, const std::string& text, const std::string& frames_word,
                            const std::string& shape) {
        // Empty until the first callback, which is the first point where the frame and vertex
        // counts are known.
        std::optional<py::array_t<float>> out;
        float* next = nullptr;
        size_t per_frame = 0;
        unlocked([&] {
            std::string name;
            const vhost::pose_tracks tracks = read_tracks(path, text, name);
            runner_->bake_poses(
                tracks, name, frames_word, shape,
                [&](long frames, size_t vertices) {
                    // The callback runs inside unlocked with the GIL let go, so it takes the GIL
                    // back to make the Python array.
                    py::gil_scoped_acquire gil;
                    try {
                        out.emplace(std::vector<py::ssize_t>{frames, static_cast<py::ssize_t>(vertices), 3});
                    } catch (py::error_already_set& e) {
                        // Too big for memory: a MemoryError, raised before any frame is posed.
                        if (e.matches(PyExc_MemoryError)) throw std::bad_alloc();
                        throw vask::tool::tool_error(e.what());
                    }
                    next = out->mutable_data();
                    // per_frame counts floats: 1000 vertices give 3000 floats, 12000 bytes, a
                    // frame.
                    per_frame = vertices * 3;
                },
                [&](long, const std::vector<vask::vec3>& v) {
                    // Frames arrive in order and each advances next by per_frame; with no vertices
                    // nothing is copied and next stays put.
                    if (!v.empty()) std::memcpy(next, v.data(), per_frame * sizeof(float));
                    next += per_frame;
                });
        });
        return std::move(*out);
    }

    py::list shapes() {
        // Plain C++ rows let the nodes be read under the lock and the Python dicts be made
        // afterwards with the GIL held; -1 marks a missing part kind or vertex count, and that key
        // is left out.
        struct row {
            std::string path, type, name;
            int32_t handle, kind;
            long vertices;
        };
        std::vector<row> rows;
        unlocked([&] {
            for (const vhost::node* n : app_->host_scene().all_nodes())
                rows.push_back(row{path_of_node(n), type_word(n->type()), n->name_utf8(), n->handle(),
                                n->is_part() ? n->part_kind_value() : -1,
                                n->type() == shape_polygon_mesh ? static_cast<long>(n->data().vertices.size()) : -1});
        });
        py::list out;
        for (const row& r : rows) {
            py::dict d;
            d["path"] = r.path;
            d["handle"] = r.handle;
            d["type"] = r.type;
            d["name"] = r.name;
            if (r.kind >= 0) d["part_kind"] = r.kind;
            if (r.vertices >= 0) d["vertices"] = r.vertices;
            out.append(std::move(d));
        }
        return out;
    }

    Mesh mesh(const std::string& word) {
        std::string fault;
        // 0 stands for not found, and fault holds the message that is raised as KeyError once the
        // lock is left.
        const int32_t handle = unlocked([&]() -> int32_t {
            try {
                const vhost::node* n = app_->host_scene().find(word);
                if (!n) {
                    fault = "no shape " + vhost::quoted(word);
                } else if (n->type() != shape_polygon_mesh) {
                    fault = vhost::quoted(word) + " is a " + type_word(n->type()) + ", not a polygon mesh";
                } else {
                    return n->handle();
                }
            } catch (const std::exception& e) {
                fault = e.what();
            }
            return 0;
        });
        if (handle == 0) throw py::key_error(fault);
        // The Mesh keeps the generation of this moment and stops resolving after a later load.
        return Mesh(shared_from_this(), handle, generation_);
    }

    std::string repr() {
        size_t shapes = 0, meshes = 0, joints = 0;
        unlocked([&] {
            for (const vhost::node* n : app_->host_scene().all_nodes()) {
                ++shapes;
                // The bools count as 0 or 1.
                meshes += n->type() == shape_polygon_mesh;
                joints += n->is_joint();
            }
        });
        return "<vask.Scene build=" + build_ + ": " + counted(shapes, "shape") + ", " + counted(meshes, "mesh") + ", " +
               counted(joints, "joint") + ">";
    }

    const std::string& build() const { return build_; }
    // Counts the scene files loaded into this scene: a Mesh taken before a
    // load no longer names a shape.
    unsigned long generation() const { return generation_; }
    vhost::scene& host_scene() { return app_->host_scene(); }

private:
    void note_scene() {
        // The address of the host's scene object stands for the loaded scene: a new address means
        // a scene file replaced it.
        if (&app_->host_scene() != generation_seen_) {
            generation_seen_ = &app_->host_scene();
            ++generation_;
        }
    }

    std::string build_;
    std::ostringstream out_;
    std::unique_ptr<vhost::host_app> app_;
    std::unique_ptr<vask::tool::script_runner> runner_;
    const vhost::scene* generation_seen_ = nullptr;
    unsigned long generation_ = 0;

    friend class Mesh;
};

vhost::node& Mesh::node() const {
    // A changed generation, a handle no longer found, and a handle now naming another shape type
    // all count as gone.
    vhost::node* n = scene_->generation() == generation_ ? scene_->host_scene().by_handle(handle_) : nullptr;
    if (!n || n->type() != shape_polygon_mesh)
        throw vask::tool::tool_error("the mesh @" + std::to_string(handle_) + " is no longer in the scene");
    return *n;
}

py::array_t<float> Mesh::vertices() const {
    // Sized under the lock and filled in the same hold, so a pass from
    // another thread cannot change the count in between.
    py::gil_scoped_release free_gil;
    std::lock_guard<std::mutex> hold(plugin_lock());
    // Read through const access, not through the non-const data() that set_vertices writes with.
    const auto& v = std::as_const(node()).data().vertices;
    py::gil_scoped_acquire gil;
    py::array_t<float> out({static_cast<py::ssize_t>(v.size()), py::ssize_t{3}});
    if (!v.empty()) std::memcpy(out.mutable_data(), v.data(), v.size() * sizeof(vask::vec3));
    return out;
}

py::array_t<int32_t> Mesh::face_vertex_counts() const {
    py::gil_scoped_release free_gil;
    std::lock_guard<std::mutex> hold(plugin_lock());
    const auto& faces = std::as_const(node()).data().faces;
    py::gil_scoped_acquire gil;
    // One count per face; faces of 4 and 3 vertices give counts [4, 3] and 7 indices in
    // face_vertex_indices.
    py::array_t<int32_t> out(static_cast<py::ssize_t>(faces.size()));
    int32_t* p = out.mutable_data();
    for (const auto& f : faces) *p++ = static_cast<int32_t>(f.size());
    return out;
}

py::array_t<int32_t> Mesh::face_vertex_indices() const {
    py::gil_scoped_release free_gil;
    std::lock_guard<std::mutex> hold(plugin_lock());
    const auto& faces = std::as_const(node()).data().faces;
    size_t total = 0;
    // The total is summed first so the array is made once at its full length.
    for (const auto& f : faces) total += f.size();
    py::gil_scoped_acquire gil;
    py::array_t<int32_t> out(static_cast<py::ssize_t>(total));
    int32_t* p = out.mutable_data();
    for (const auto& f : faces) p = std::copy(f.begin(), f.end(), p);
    return out;
}

void Mesh::set_vertices(const py::handle& given) {
    // Type, dtype and shape are all checked before the lock is taken.
    py::module_ np = py::module_::import("numpy");
    if (!py::isinstance(given, np.attr("ndarray")))
        throw py::type_error("set_vertices: expected a numpy.ndarray of shape (N, 3) and dtype float32, got " +
                             py::str(py::type::of(given)).cast<std::string>());
    py::array a = py::reinterpret_borrow<py::array>(given);
    if (!a.dtype().is(py::dtype::of<float>()))
        throw py::type_error("set_vertices: expected dtype float32, got " + py::str(a.dtype()).cast<std::string>() +
                             " (convert with array.astype(numpy.float32))");
    if (a.ndim() != 2 || a.shape(1) != 3)
        throw py::value_error("set_vertices: expected shape (N, 3), got " + py::str(given.attr("shape")).cast<std::string>());
    const size_t count = static_cast<size_t>(a.shape(0));
    // Read through the strides: any layout is taken without a converted copy.
    std::vector<vask::vec3> fresh(count);
    const char* base = static_cast<const char*>(a.data());
    const py::ssize_t s0 = a.strides(0), s1 = a.strides(1);
    for (size_t i = 0; i < count; ++i) {
        float xyz[3];
        for (int k = 0; k < 3; ++k) {
            // The offset is in bytes: a C-ordered (N, 3) float32 array has strides 12 and 4, so
            // vertex 2's y lies at 2*12 + 1*4 = 28. memcpy reads it whatever its alignment.
            std::memcpy(&xyz[k], base + static_cast<py::ssize_t>(i) * s0 + k * s1, sizeof(float));
            if (!std::isfinite(xyz[k]))
                throw py::value_error("set_vertices: vertex " + std::to_string(i) + " is not finite");
        }
        fresh[i] = {xyz[0], xyz[1], xyz[2]};
    }
    unlocked([&] {
        vhost::node& n = node();
        // Writes to a copy are refused, since the next pass would overwrite them.
        if (in_target_copy(&n))
            throw vask::tool::tool_error("set_vertices: " + path_of_node(&n) +
                                         " is a [TARGET] copy, which every pass rewrites; set its reference instead");
        const size_t have = std::as_const(n).data().vertices.size();
        // The vertex count cannot change here; only an array as long as the mesh's present one is
        // taken.
        if (have != count)
            throw py::value_error("set_vertices: expected shape (" + std::to_string(have) + ", 3) for " +
                                  path_of_node(&n) + ", got (" + std::to_string(count) + ", 3)");
        n.data().vertices = std::move(fresh);  // a new geometry stamp
    });
}

std::string Mesh::path() const {
    return unlocked([&] { return path_of_node(&node()); });
}

std::string Mesh::repr() const {
    return unlocked([&] {
        // Looks the node up without node(), so a mesh that is gone gives a text rather than an
        // error.
        const vhost::node* n =
            scene_->generation() == generation_ ? scene_->host_scene().by_handle(handle_) : nullptr;
        if (!n || n->type() != shape_polygon_mesh) return "<vask.Mesh @" + std::to_string(handle_) + ", no longer in the scene>";
        const auto& d = n->data();
        return "<vask.Mesh @" + std::to_string(handle_) + " " + vhost::quoted(path_of_node(n)) + ": " +
               std::to_string(d.vertices.size()) + (d.vertices.size() == 1 ? " vertex, " : " vertices, ") +
               counted(d.faces.size(), "face") + ">";
    });
}

}  // namespace

PYBIND11_MODULE(_vask, m) {
    m.doc() = "Our host and the plug-in in-process (see the vask package).";
    // vask.Error carries the message vask prints; ScriptError adds the line.
    static py::exception<vask::tool::tool_error> error(m, "Error", PyExc_Exception);
    static py::exception<script_failure> script_error(m, "ScriptError", error.ptr());
    // Exceptions pybind11 already maps (its own, a set Python error, bad_alloc as MemoryError) are
    // passed on; any other std::exception becomes vask.Error with its message.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const py::builtin_exception&) {
            throw;
        } catch (const py::error_already_set&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            PyErr_SetString(error.ptr(), e.what());
        }
    });

    py::class_<Mesh>(m, "Mesh")
        .def_property_readonly("vertices", &Mesh::vertices)
        .def_property_readonly("face_vertex_counts", &Mesh::face_vertex_counts)
        .def_property_readonly("face_vertex_indices", &Mesh::face_vertex_indices)
        .def_property_readonly("handle", &Mesh::handle)
        .def_property_readonly("path", &Mesh::path)
        .def("set_vertices", &Mesh::set_vertices, py::arg("vertices"))
        .def("__repr__", &Mesh::repr);

    // Both make and load default to the r4 build; a number given to set_joint goes to set_joint, a
    // sequence of exactly four to set_joint4.
    py::class_<Scene, std::shared_ptr<Scene>>(m, "Scene")
        .def(py::init(&Scene::make), py::arg("build") = "r4")
        .def_static("load", &Scene::load, py::arg("path"), py::arg("build") = "r4")
        .def_property_readonly("build", &Scene::build)
        .def("run", &Scene::run, py::arg("lines"))
        .def_property_readonly("joints", &Scene::joints)
        .def("set_joint", &Scene::set_joint, py::arg("name"), py::arg("value"))
        .def("set_joint", &Scene::set_joint4, py::arg("name"), py::arg("values"))
        .def("shapes", &Scene::shapes)
        .def("mesh", &Scene::mesh, py::arg("path"))
        .def("_words", &Scene::words, py::arg("words"))
        .def("_pose", &Scene::pose, py::arg("path"), py::arg("text"), py::arg("frame"))
        .def("_bake", &Scene::bake, py::arg("path"), py::arg("text"), py::arg("frames"), py::arg("shape"))
        .def("__repr__", &Scene::repr);
}
