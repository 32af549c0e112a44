#pragma once
// The plug-in loader and the application layer: what the host application does
// around the scene when the user works (tools, the command, moves, copies,
// redraws), raising the notifications the plug-in's components receive.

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

    // Notifications, to every attribute component.
    void moved(const std::vector<node*>& shapes);    // first shapes_moved
    void moved_2(const std::vector<node*>& shapes);  // second shapes_moved
    void joint_changed(const std::vector<node*>& parts);
    void active_shape_notice();
    // Copies shape with everything inside it and raises shapes_copied.
    node* copy(node* shape);
    // Clears the drawing record and asks for every wireframe in scene order.
    void redraw();

private:
    bool run_creator(int index, bool two_points, vec3 p1, vec3 p2, float radius, int orientation);
    vask::attribute_interface* attribute_for_owner(int32_t owner);

    std::unique_ptr<plugin_library> library_;
    std::unique_ptr<scene> scene_;
    vask::creator_interface* creators_[4] = {};
    vask::modifier_interface* modifier_ = nullptr;
    vask::attribute_interface* attributes_[3] = {};
};

}  // namespace vhost
