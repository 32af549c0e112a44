#pragma once
// The plug-in loader and the application layer: what the host application does
// around the scene when the user works (tools, the command, moves, copies,
// redraws), raising the notifications the plug-in's components receive.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/scene.h"
#include "plugin/component_api.h"

namespace vhost {

// The seven exports of a plug-in library, from dlopen or linked in directly.
class plugin_library {
public:
    plugin_library(vask_create_interface_fn create_interface, vask_has_interface_fn has_interface,
                   vask_get_id_fn get_id, vask_get_name_fn get_name,
                   vask_get_interface_version_fn get_interface_version,
                   vask_is_resident_fn is_resident, vask_is_debug_fn is_debug);
    ~plugin_library();
    plugin_library(const plugin_library&) = delete;
    plugin_library& operator=(const plugin_library&) = delete;

    // Throws std::runtime_error with dlerror's text (or the missing export).
    static std::unique_ptr<plugin_library> load(const std::string& path);

    vask_create_interface_fn create_interface;
    vask_has_interface_fn has_interface;
    vask_get_id_fn get_id;
    vask_get_name_fn get_name;
    vask_get_interface_version_fn get_interface_version;
    vask_is_resident_fn is_resident;
    vask_is_debug_fn is_debug;

private:
    void* handle_ = nullptr;  // dlopen handle, null when linked in
};

// One shape's new placement in a move: a part's new transformation T. Other
// shapes keep the identity as T and have their geometry moved by the matrix
// instead (vertices, control points, sphere and disk matrices, light).
struct placement {
    node* shape = nullptr;
    mat4 matrix;
};

// How the user entered a move; the host raises the moved-shapes notification
// that belongs to it.
enum class move_entry {
    direct,   // the mouse and the move commands: the first shapes_moved
    numeric,  // the numeric transformation entry: the second shapes_moved
};

class host_app {
public:
    // Creates the eight components (creator 0..3, modifier 0, attribute 0..2).
    explicit host_app(std::unique_ptr<plugin_library> library,
                      std::unique_ptr<scene> s = nullptr);
    ~host_app();  // releases the components before the library goes
    host_app(const host_app&) = delete;
    host_app& operator=(const host_app&) = delete;

    scene& host_scene() { return *scene_; }
    // Swaps in another scene (a loaded file); answers the old one.
    std::unique_ptr<scene> replace_scene(std::unique_ptr<scene> s);
    plugin_library& library() { return *library_; }

    vask::creator_interface* creator(int i) { return creators_[i]; }
    vask::modifier_interface* modifier() { return modifier_; }
    vask::attribute_interface* attribute(int i) { return attributes_[i]; }

    // Creation tools: input handed over as the creator asks, then create().
    // Points are in creation-input coordinates (see set_input_to_world).
    bool tool_sphere(vec3 center, float radius);
    bool tool_line(vec3 p1, vec3 p2, int orientation);
    bool tool_tendon(vec3 p1, vec3 p2, int orientation);
    bool tool_muscle();

    // The plug-in's command: attribute 0 on a shape, or the modifier with the
    // active shape when shape is null.
    bool invoke(node* shape);

    // Runs one user action (a script command, a request of the studio's
    // page). When it ends, also by an exception, the host raises
    // active_shape_notice once if the active shape is then another than at
    // its start; never while the plug-in is being called. Actions nest: only
    // the outermost raises it. The tools, invoke, select, remove, place, move,
    // drag_step and copy are each an action of their own.
    void user_action(const std::function<void()>& action);

    // The selection, in order; the last one is the active shape.
    void select(const std::vector<node*>& shapes);
    // Removes the shape with everything inside it (not the top part).
    void remove(node* shape);

    // Puts every shape in its placement, all or none: a shape listed twice,
    // or a result that would not be finite, throws std::invalid_argument
    // naming the shape and leaves every shape as it was. No notification.
    void place(const std::vector<placement>& moves);
    // A move: place(), then one moved-shapes notification listing the shapes
    // in the order given (the first shapes_moved for a direct move, the
    // second for the numeric entry).
    void move(const std::vector<placement>& moves, move_entry entry = move_entry::direct);
    // One step of a mouse drag: place(), then a redraw. The notification
    // comes when the mouse is let go: moved() with the dragged shapes.
    void drag_step(const std::vector<placement>& moves);

    // Notifications, to every attribute component.
    void moved(const std::vector<node*>& shapes);    // first shapes_moved
    void moved_2(const std::vector<node*>& shapes);  // second shapes_moved
    void joint_changed(const std::vector<node*>& parts);
    void active_shape_notice();
    // Copies shape with everything inside it and raises shapes_copied.
    node* copy(node* shape);
    // Clears the drawing record and asks for every wireframe in scene order.
    void redraw();
    // How many moved-shapes and joint-changed notifications were raised so
    // far: each is one deformation pass of the plug-in (the studio shows
    // how many a step cost).
    unsigned long pass_notices() const { return pass_notices_; }

private:
    bool run_creator(int index, bool two_points, vec3 p1, vec3 p2, float radius, int orientation);
    vask::attribute_interface* attribute_for_owner(int32_t owner);
    // Which scene and which shape was active: handles are never reused, and
    // a replaced scene counts up the generation.
    struct active_state {
        unsigned long generation = 0;
        int32_t handle = 0;  // 0: nothing active
    };
    active_state active_now() const;
    void notice_if_changed(const active_state& before);

    std::unique_ptr<plugin_library> library_;
    std::unique_ptr<scene> scene_;
    vask::creator_interface* creators_[4] = {};
    vask::modifier_interface* modifier_ = nullptr;
    vask::attribute_interface* attributes_[3] = {};
    unsigned long scene_generation_ = 0;
    int action_depth_ = 0;
    unsigned long pass_notices_ = 0;
};

}  // namespace vhost
