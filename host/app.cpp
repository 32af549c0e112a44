// The plug-in loader and what the host application does around the scene.

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "host/app.h"
#include "host/internal.h"
#include "host/rig_checks.h"

namespace vhost {

// --- plugin_library ---------------------------------------------------------------------

plugin_library::plugin_library(vask_create_interface_fn create_interface_,
                               vask_has_interface_fn has_interface_, vask_get_id_fn get_id_,
                               vask_get_name_fn get_name_,
                               vask_get_interface_version_fn get_interface_version_,
                               vask_is_resident_fn is_resident_, vask_is_debug_fn is_debug_)
    : create_interface(create_interface_),
      has_interface(has_interface_),
      get_id(get_id_),
      get_name(get_name_),
      get_interface_version(get_interface_version_),
      is_resident(is_resident_),
      is_debug(is_debug_) {}

// The resident check is asked only when a handle exists; a library built straight from linked
// function pointers carries no handle from the shown code, so nothing is closed for it.
plugin_library::~plugin_library() {
    // A resident library stays loaded for the life of the process, as it asks.
    if (handle_ && !is_resident(nullptr, nullptr, nullptr)) dlclose(handle_);
}

std::unique_ptr<plugin_library> plugin_library::load(const std::string& path) {
    // Clears any earlier loader error, so that the text read after a failed dlopen belongs to this
    // call.
    dlerror();
    // RTLD_NOW resolves every symbol at load time, so a library with an unresolved reference fails
    // here with a message rather than at its first call; RTLD_LOCAL keeps its symbols from serving
    // libraries loaded later.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        throw std::runtime_error("cannot load the plug-in library " + path + ": " +
                                 (why ? why : "unknown reason"));
    }
    // On a missing export the lambda closes the handle itself before throwing, since no
    // plugin_library owns it yet.
    auto symbol = [&](const char* name) {
        // dlsym may return null without failing, so the error state is cleared first and dlerror()
        // alone tells whether this lookup went wrong.
        dlerror();
        void* p = dlsym(h, name);
        if (!p) {
            const char* why = dlerror();
            std::string text = "the plug-in library " + path + " lacks the export " + name +
                               (why ? std::string(": ") + why : std::string());
            dlclose(h);
            throw std::runtime_error(text);
        }
        return p;
    };
    // One at a time, so that the first missing export is the one named.
    auto create = reinterpret_cast<vask_create_interface_fn>(symbol("create_interface"));
    auto has = reinterpret_cast<vask_has_interface_fn>(symbol("has_interface"));
    auto id = reinterpret_cast<vask_get_id_fn>(symbol("get_id"));
    auto name = reinterpret_cast<vask_get_name_fn>(symbol("get_name"));
    auto version = reinterpret_cast<vask_get_interface_version_fn>(symbol("get_interface_version"));
    auto resident = reinterpret_cast<vask_is_resident_fn>(symbol("is_resident"));
    auto debug = reinterpret_cast<vask_is_debug_fn>(symbol("is_debug"));
    // The handle is attached only once all seven exports were found, so from here the destructor
    // closes it unless the library says it is resident.
    auto lib = std::make_unique<plugin_library>(create, has, id, name, version, resident, debug);
    lib->handle_ = h;
    return lib;
}

// --- host_app ---------------------------------------------------------------------------------

namespace {

// The plug-in writes its component into out; a null result means it makes nothing for this
// interface and index, which is refused at once. The two trailing arguments are passed as null.
void* make_component(plugin_library& lib, const vask::interface_id& iid, int index) {
    void* out = nullptr;
    lib.create_interface(iid.bytes, index, &out, nullptr, nullptr);
    if (!out)
        throw std::runtime_error("the plug-in made no component for index " +
                                 std::to_string(index));
    return out;
}

// Clears the copy state when the notification ends, also by an exception.
struct copied_root_guard {
    scene& s;
    // The copied root is set for the guard's lifetime only, so a component that throws from
    // shapes_copied cannot leave it set for the next one.
    copied_root_guard(scene& sc, node* root) : s(sc) { s.set_copied_root(root); }
    ~copied_root_guard() { s.set_copied_root(nullptr); }
};

}  // namespace

// A null scene is replaced by a fresh empty one. Four creators, one modifier and three attribute
// components are made; construction either gets all eight or throws.
host_app::host_app(std::unique_ptr<plugin_library> library, std::unique_ptr<scene> s)
    : library_(std::move(library)), scene_(s ? std::move(s) : std::make_unique<scene>()) {
    if (!library_) throw std::invalid_argument("host_app needs a plug-in library");
    try {
        for (int i = 0; i < 4; ++i)
            creators_[i] = static_cast<vask::creator_interface*>(
                make_component(*library_, vask::creator_iid, i));
        modifier_ = static_cast<vask::modifier_interface*>(
            make_component(*library_, vask::modifier_iid, 0));
        for (int i = 0; i < 3; ++i)
            attributes_[i] = static_cast<vask::attribute_interface*>(
                make_component(*library_, vask::attribute_iid, i));
    } catch (...) {
        // Only slots already filled are released, then the failure is rethrown, so no half-built
        // host_app remains and no component is left unreleased.
        for (auto*& c : creators_)
            if (c) c->Release();
        if (modifier_) modifier_->Release();
        for (auto*& a : attributes_)
            if (a) a->Release();
        throw;
    }
}

host_app::~host_app() {
    for (auto* c : creators_)
        if (c) c->Release();
    if (modifier_) modifier_->Release();
    for (auto* a : attributes_)
        if (a) a->Release();
}

// The new scene inherits the tracing setting. The old scene is handed back rather than destroyed
// here, so the caller decides its fate.
std::unique_ptr<scene> host_app::replace_scene(std::unique_ptr<scene> s) {
    if (!s) throw std::invalid_argument("replace_scene needs a scene");
    s->set_trace(scene_->tracing());
    std::swap(scene_, s);
    // Bumping the generation lets notice_if_changed tell a new scene from a changed active shape,
    // even when handles repeat across scenes.
    ++scene_generation_;
    return s;
}

// --- user actions and the active shape ---------------------------------------------------

host_app::active_state host_app::active_now() const {
    const node* a = scene_->active();
    return {scene_generation_, a ? a->handle() : 0};
}

// A freshly loaded scene has nothing active, which is no change to report.
void host_app::notice_if_changed(const active_state& before) {
    const active_state after = active_now();
    // Example: generation 2, handle 5 before and 2, 5 after gives no notice; 2, 5 before and 3, 0
    // after (a scene just loaded, nothing active) gives none; 3, 7 after gives one.
    const bool changed = after.generation == before.generation ? after.handle != before.handle
                                                               : after.handle != 0;
    if (changed) active_shape_notice();
}

void host_app::user_action(const std::function<void()>& action) {
    // Nested actions run plainly; only the outermost compares before and after, so one user action
    // raises at most one active-shape notice.
    if (action_depth_ > 0) {
        action();
        return;
    }
    const active_state before = active_now();
    ++action_depth_;
    try {
        action();
    } catch (...) {
        // The depth is restored before the notice, so a notice that starts another action is
        // treated as outermost again.
        --action_depth_;
        // What the action changed before it failed stays changed; the
        // plug-in hears of it as it would of a finished action.
        notice_if_changed(before);
        throw;
    }
    --action_depth_;
    notice_if_changed(before);
}

void host_app::select(const std::vector<node*>& shapes) {
    user_action([&] { scene_->select(shapes); });
}

void host_app::remove(node* shape) {
    user_action([&] { scene_->remove(shape); });
}

bool host_app::run_creator(int index, bool two_points, vec3 p1, vec3 p2, float radius,
                           int orientation) {
    // Index 0 is the sphere creator, 1 the line, 2 the tendon and 3 the muscle, as the tool_
    // wrappers pass them.
    vask::creator_interface* c = creators_[index];
    bool made = false;
    user_action([&] {
        if (index == 0) {
            if (!c->accepts_point())
                throw std::runtime_error("the sphere creator takes no point input");
            c->set_point(p1, radius);
        } else if (two_points) {
            if (c->accepts_two_points()) {
                c->set_two_points(p1, p2, orientation);
            } else if (c->accepts_matrix_input()) {
                // A creator without two-point input gets the segment as a translation placed at
                // p1: p1 (1,0,0) and p2 (1,0,4) give a translation by (0,0,4) at (1,0,0).
                c->set_matrix_input(vask::mat4_translation(vask::vec3_sub(p2, p1)), p1,
                                    orientation);
            } else {
                throw std::runtime_error("creator " + std::to_string(index) +
                                         " takes neither two points nor a matrix");
            }
        }
        // create() runs even when no input was set; the muscle creator (index 3) gets none and
        // works from the scene alone.
        made = c->create(scene_.get());
    });
    return made;
}

bool host_app::tool_sphere(vec3 center, float radius) {
    return run_creator(0, false, center, {}, radius, 0);
}
bool host_app::tool_line(vec3 p1, vec3 p2, int orientation) {
    return run_creator(1, true, p1, p2, 0.0f, orientation);
}
bool host_app::tool_tendon(vec3 p1, vec3 p2, int orientation) {
    return run_creator(2, true, p1, p2, 0.0f, orientation);
}
// The plug-in passes over a selection without two tendons of one [VASK]
// part without a word; the host says so.
bool host_app::tool_muscle() {
    // The selection is taken before the creator runs, so that the reason given reflects what was
    // selected when the tool started.
    const std::vector<node*> selection = scene_->selection();
    const int32_t next = scene_->next_handle();
    const bool done = run_creator(3, false, {}, {}, 0.0f, 0);
    // An unchanged next handle means no node was made; this, not the creator's return value,
    // decides whether the host explains the failure.
    if (scene_->next_handle() == next) {
        const std::string why = why_no_muscle(selection);
        if (!why.empty()) scene_->warn("tool muscle made nothing: " + why);
    }
    return done;
}

// The command shows nothing for a shape outside the plug-in's reach; the host
// says so when nothing at all appeared.
bool host_app::invoke(node* shape) {
    // These counts are taken before the invoke; if none of the three grew, the host warns that
    // nothing opened.
    const size_t dialogs = scene_->dialogs().size(), boxes = scene_->boxes().size(),
                 messages = scene_->messages().size();
    // With no shape given, the modifier is invoked on the whole scene, and the active shape, if
    // any, is named in the warning.
    node* target = shape ? shape : scene_->active();
    bool done = false;
    user_action([&] {
        // A given shape goes to the first attribute component; no shape goes to the modifier.
        done = shape ? attributes_[0]->invoke(shape) : modifier_->invoke(scene_.get());
    });
    if (scene_->dialogs().size() == dialogs && scene_->boxes().size() == boxes &&
        scene_->messages().size() == messages)
        scene_->warn(std::string("invoke") + (target ? " " + shape_word(target) : std::string()) +
                     ": nothing opened: " + why_nothing_opened(target));
    return done;
}

namespace {

std::vector<vask::shape_interface*> as_shapes(const std::vector<node*>& nodes) {
    return {nodes.begin(), nodes.end()};
}

// "NAME @3 @5": the notification and the shapes it lists, for the trace.
std::string listing(const char* notification, const std::vector<node*>& nodes) {
    std::string text = notification;
    // A null entry prints as "(none)", as when active_shape_notice is traced with nothing active.
    for (const node* n : nodes) text += n ? " @" + std::to_string(n->handle()) : " (none)";
    return text;
}

bool finite(const mat4& m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}
bool finite(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The placement a shape carries in its geometry (shapes other than parts).
bool finite(const shape_data& d) {
    // A shape's transformation is not checked here; place() checks a part's new matrix before it
    // takes it.
    if (!finite(d.matrix) || !finite(d.revolution_axis) || !finite(d.extrusion) ||
        !finite(d.position) || !finite(d.direction))
        return false;
    for (const vec3& v : d.vertices)
        if (!finite(v)) return false;
    for (const control_point& p : d.points) {
        if (!finite(p.anchor)) return false;
        for (const vec3& h : p.handles)
            if (!finite(h)) return false;
    }
    return true;
}

std::string shape_words(const node* n) {
    return internal::quoted(n->name_utf8()) + " (@" + std::to_string(n->handle()) + ")";
}

}  // namespace

void host_app::moved(const std::vector<node*>& shapes) {
    scene_->trace(listing("shapes_moved", shapes));
    // pass_notices_ counts each notification of this kind, one per call however many components
    // hear it.
    ++pass_notices_;
    auto list = as_shapes(shapes);
    // Every attribute component hears the move with the same list, in array order.
    for (auto* a : attributes_)
        a->shapes_moved(scene_.get(), static_cast<int32_t>(list.size()), list.data());
}

void host_app::moved_2(const std::vector<node*>& shapes) {
    scene_->trace(listing("shapes_moved_2", shapes));
    ++pass_notices_;
    auto list = as_shapes(shapes);
    for (auto* a : attributes_)
        a->shapes_moved_2(scene_.get(), static_cast<int32_t>(list.size()), list.data());
}

void host_app::joint_changed(const std::vector<node*>& parts) {
    scene_->trace(listing("current_joint_value_changed", parts));
    ++pass_notices_;
    auto list = as_shapes(parts);
    for (auto* a : attributes_)
        a->current_joint_value_changed(scene_.get(), static_cast<int32_t>(list.size()),
                                       list.data());
    // The host's own warnings about joints that deform nothing come only after every component has
    // run.
    for (const std::string& why : why_joints_deform_nothing(*scene_, parts)) scene_->warn(why);
}

void host_app::active_shape_notice() {
    scene_->trace(listing("active_shape_notice", {scene_->active()}));
    for (auto* a : attributes_) a->active_shape_notice(scene_.get());
}

// Every check before the first change, so that a refused move changes
// nothing. Parts only take their new T; the geometry of other shapes is
// moved and put back if a later one fails.
void host_app::place(const std::vector<placement>& moves) {
    user_action([&] {
        // A shape listed twice is refused before anything changes, along with null shapes and
        // non-finite matrices.
        std::unordered_set<const node*> seen;
        for (const placement& p : moves) {
            if (!p.shape) throw std::invalid_argument("no shape to move");
            if (!seen.insert(p.shape).second)
                throw std::invalid_argument(shape_words(p.shape) + " is listed twice");
            if (!finite(p.matrix))
                throw std::invalid_argument("the resulting placement of " + shape_words(p.shape) +
                                            " is not finite");
        }
        std::vector<std::pair<node*, shape_data>> moved_geometry;
        try {
            for (const placement& p : moves) {
                if (p.shape->is_part()) continue;
                // The geometry is saved before the matrix is applied, so a later failure can put
                // it back.
                moved_geometry.emplace_back(p.shape, std::as_const(*p.shape).data());
                p.shape->apply_matrix(p.matrix);
                if (!finite(std::as_const(*p.shape).data()))
                    throw std::invalid_argument("the moved geometry of " + shape_words(p.shape) +
                                                " would not be finite");
            }
        } catch (...) {
            // Restoring in reverse undoes the moves in the opposite order to which they were made.
            for (auto it = moved_geometry.rbegin(); it != moved_geometry.rend(); ++it)
                it->first->data() = std::move(it->second);
            throw;
        }
        // Parts take their matrices only after every other shape moved without failure, so a
        // refused move leaves parts untouched too.
        for (const placement& p : moves)
            if (p.shape->is_part()) p.shape->data().transformation = p.matrix;
    });
}

void host_app::move(const std::vector<placement>& moves, move_entry entry) {
    user_action([&] {
        place(moves);
        std::vector<node*> shapes;
        for (const placement& p : moves) shapes.push_back(p.shape);
        // Numeric entry is reported as shapes_moved_2; any other entry as shapes_moved.
        if (entry == move_entry::numeric) moved_2(shapes);
        else moved(shapes);
    });
}

void host_app::drag_step(const std::vector<placement>& moves) {
    user_action([&] {
        place(moves);
        // A drag step places and redraws but sends no move notification; move() is what tells the
        // plug-in.
        redraw();
    });
}

// shapes_copied is a scene notification like the moves: every attribute
// component hears it. Routing it by stream owner alone would miss copies whose
// records have no owner ([TARGET]s, an empty [VASK] part), which then keep
// their source's keys.
node* host_app::copy(node* shape) {
    node* c = nullptr;
    user_action([&] {
        // The copy is selected before the notification, so the components see it as the selection.
        c = scene_->copy_subtree(shape);
        scene_->select({c});
        scene_->trace(listing("shapes_copied", {c}));
        for (auto* a : attributes_) {
            copied_root_guard guard(*scene_, c);
            vask::shape_interface* list[1] = {c};
            a->shapes_copied(scene_.get(), 1, list);
        }
    });
    return c;
}

// Returns the first component whose id matches the owner, or null when none does.
vask::attribute_interface* host_app::attribute_for_owner(int32_t owner) {
    for (auto* a : attributes_)
        if (a->component_id() == owner) return a;
    return nullptr;
}

void host_app::redraw() {
    scene_->trace("redraw");
    // The drawing is cleared first, so each redraw draws every wireframe from scratch.
    scene_->clear_drawing();
    static constexpr int32_t owners[] = {vask::ids::deformer_owner, vask::ids::tendon_owner,
                                         vask::ids::ver2_owner};
    // A wireframe request may change the scene (live morph, ver.2 update): walk
    // a snapshot by handle and skip shapes that went away meanwhile.
    std::vector<int32_t> handles;
    for (node* n : scene_->all_nodes()) handles.push_back(n->handle());
    for (int32_t h : handles) {
        for (int32_t owner : owners) {
            // The node is looked up again for each owner, since an earlier wireframe request may
            // have removed it; a node with streams of two owners gets two requests.
            node* n = scene_->by_handle(h);
            if (!n || !n->has_stream_owned_by(owner)) continue;
            if (auto* a = attribute_for_owner(owner)) a->make_wireframe(n, scene_->drawing_context());
        }
    }
}

}  // namespace vhost
