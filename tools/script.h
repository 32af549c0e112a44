#pragma once
// Host scripts: one command a line, run against a host application with the
// plug-in loaded. See docs/scripts.md for the commands.

#include <functional>
#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pose_tracks.h"

namespace vask::tool {

// The joints of pose tracks in a scene, checked before anything is set.
struct posed_joint {
    vhost::node* joint;
    const vhost::pose_track* track;
};

class script_runner {
public:
    // Host output lines (message:, box:, ...) go to out; notices to notes.
    script_runner(vhost::host_app& app, std::ostream& out, std::ostream& notes);

    // Runs a script file; relative file names in it are taken from the
    // script's folder. The first failing command stops it with tool_error
    // "SCRIPT:LINE: what".
    void run_file(const std::string& path);

    // Runs script text under a name, relative paths taken from base_dir. The
    // text's first line is numbered first_line in failures (a piece of a
    // longer script).
    void run_text(const std::string& text, const std::string& name, const std::string& base_dir,
                  long first_line = 1);

    // Runs one command given as its words (nothing is split or unquoted), as
    // a line of a script runs: one user action, a host refusal fails it. A
    // failure is tool_error with what went wrong, without a place.
    void run_words(const std::vector<std::string>& w);

    // The shape a script names by this word (@N, a path, a unique name);
    // tool_error naming the fault when there is none.
    vhost::node* find_shape(const std::string& word) { return shape(word); }

    // Replaces the application's scene with the scene file (relative to the
    // present folder), keeping the output going to this runner.
    void load_scene(const std::string& path);

    // Every file name a command reads or writes goes through the guard as the
    // script wrote it; the guard answers the path to use or throws to refuse
    // it (the studio keeps files inside its start folder). Without a guard a
    // relative name is taken from the script's folder.
    void set_path_guard(std::function<std::string(const std::string&)> guard) {
        path_guard_ = std::move(guard);
    }

    // A bake that runs longer than this shows its progress on the notes
    // stream, one line about this often.
    void set_progress_interval(std::chrono::milliseconds every) { progress_every_ = every; }

    // `pose` with tracks already read (from a pose file, or the same form a
    // program built); file names them in faults.
    void pose(const vhost::pose_tracks& tracks, const std::string& file, double frame);

    // `bake --poses` into the caller's hands: once everything is checked,
    // begin is told the frame count and the mesh's vertex count, then record
    // gets each frame's vertices in turn; the scene is put back afterwards.
    // frames_word is "A-B", or "" for the tracks' own frames.
    void bake_poses(const vhost::pose_tracks& tracks, const std::string& file, const std::string& frames_word,
                    const std::string& shape_word, const std::function<void(long, size_t)>& begin,
                    const std::function<void(long, const std::vector<vask::vec3>&)>& record);

private:
    void command(const std::vector<std::string>& w);
    void run_command(const std::vector<std::string>& w);
    void cmd_set(const std::vector<std::string>& w);
    void cmd_add(std::vector<std::string> w);
    void cmd_move(const std::vector<std::string>& w);
    void cmd_joint(const std::vector<std::string>& w);
    void cmd_tool(const std::vector<std::string>& w);
    void cmd_answer(const std::vector<std::string>& w);
    void cmd_drag(std::vector<std::string> w);
    void cmd_dump_drawing(const std::vector<std::string>& w);
    void cmd_export_obj(std::vector<std::string> w);
    void cmd_export_gltf(std::vector<std::string> w);
    void cmd_bake(std::vector<std::string> w);
    void cmd_pose(const std::vector<std::string>& w);
    void cmd_animation(const std::vector<std::string>& w);
    void bake_poses(const std::string& poses_word, const std::string& frames_word, const std::string& shape_word,
                    const std::string& out_word, const std::string& sequence_dir, bool original);
    struct pose_bake {
        std::vector<posed_joint> joints;
        long first = 0, last = 0;
        vhost::node* mesh = nullptr;
        size_t vertex_count = 0;
        // --original-size: the OBJ frames, and what record is handed, at the file's size.
        bool original_frames = false, original_record = false;
    };
    pose_bake plan_pose_bake(const vhost::pose_tracks& tracks, const std::string& file, const std::string& poses_word,
                             const std::string& frames_word, const std::string& shape_word);
    void run_pose_bake(const pose_bake& plan, const std::string& shape_word, const std::string& sequence_dir,
                       const std::function<void(long, const std::vector<vask::vec3>&)>& record);
    void cmd_picture(const std::vector<std::string>& w);

    vhost::scene& scene() { return app_.host_scene(); }
    vhost::node* shape(const std::string& word);
    std::string path_of(const std::string& word) const;
    void attach_output(vhost::scene& s);
    // The shapes a move names before its `trailing` last words.
    std::vector<vhost::node*> shapes_before(const std::vector<std::string>& w, size_t trailing,
                                            const char* usage);

    vhost::host_app& app_;
    std::ostream& out_;
    std::ostream& notes_;
    std::string base_dir_ = ".";
    std::chrono::milliseconds progress_every_{1000};
    std::function<std::string(const std::string&)> path_guard_;
    std::string origin_;  // "SCRIPT:LINE" of the command running
};

// The placement of translate/rotate/scale: T x Translation(d) for a
// translation; for a turn or scale R, T's axes times R with T's translation
// row kept.
vask::mat4 compose_translation(const vask::mat4& t, vask::vec3 d);
vask::mat4 compose_about_origin(const vask::mat4& t, const vask::mat4& r);
// Turn by degrees about axis 0 (x), 1 (y) or 2 (z), for row vectors.
vask::mat4 rotation_matrix(int axis, float degrees);

// Every track's joint, found as a script names it and fitting its keys (one
// number or four); tool_error "FILE: /joints/JOINT: what" otherwise.
std::vector<posed_joint> find_posed_joints(vhost::scene& s, const vhost::pose_tracks& tracks,
                                           const std::string& file);
// Sets every joint to its value at frame and raises one joint-changed
// notification listing the joints whose value changed, in the tracks' order
// (none when nothing changed). Answers how many changed.
size_t apply_pose(vhost::host_app& app, const std::vector<posed_joint>& joints, double frame);

// The drawing record as the dump-drawing JSON.
std::string drawing_json(const std::vector<vhost::draw_call>& calls);

}  // namespace vask::tool
