#pragma once
// The artist's working cycle run through the built vask program: scripts from
// tests/e2e/scripts copied into a scratch folder with the language set, run
// with this test binary's release, and the saved scenes read back through the
// program's own scene reader.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/geometry.h"
#include "host/host.h"
#include "tests/tools/tool_fixture.h"
#include "tools/scene_bridge.h"
#include "tools/script.h"

namespace vask_e2e {

using vask::mat4;
using vask::vec3;

// The texts a user sees, in the two languages the host offers. "%s" and "%d"
// are filled in order by fill().
struct language {
    const char* code;
    const char* no_vask_part;
    const char* new_part_1;
    const char* new_part_2;
    const char* sphere_name;
    const char* line_name;
    const char* tendon_name;   // %d
    const char* muscle_name;   // %d, %d
    const char* part_dialog;   // %s
    const char* sphere_dialog;
    const char* invalid_input;
    const char* missing_tendons;  // %s
    const char* updated;          // %s
    const char* max_range;        // the sphere dialog's item 4
};

inline const language english{
    "en",
    "Couldn't find \"[VASK]\" part.",
    "New [VASK] part was created,",
    "and V.A.S.K. was placed in it.",
    "V.A.S.K.(sphere)",
    "V.A.S.K.(line)",
    "V.A.S.K.(tendon) %d",
    "V.A.S.K.(muscle) %d, %d",
    "\"%s\" info",
    "V.A.S.K.sphere info",
    "Some inputted numbers are invalid. ",
    "Can't find tendons of V.A.S.K.muscle\"%s\".",
    "\"%s\" has been updated to V.A.S.K.ver.3 mode from ver.2 mode.",
    "Max range",
};

inline const language japanese{
    "ja",
    "「[VASK]」パートが見つかりません。",
    "新しい[VASK]パートが作成され",
    "V.A.S.K.はその内部に納められました。",
    "V.A.S.K.(球)",
    "V.A.S.K.(線分)",
    "V.A.S.K.(腱) %d",
    "V.A.S.K.(筋) %d, %d",
    "「%s」情報",
    "V.A.S.K.(球)情報",
    "入力値が正しくありません。",
    "V.A.S.K.(筋)「%s」の腱が見つかりません。",
    "「%s」はV.A.S.K.ver.2からver.3対応へ更新されました。",
    "最大影響距離",
};

inline std::string fill(std::string text, const std::vector<std::string>& values) {
    size_t from = 0;
    for (const std::string& v : values) {
        const size_t at = text.find('%', from);
        if (at == std::string::npos || at + 1 >= text.size()) break;
        text.replace(at, 2, v);
        from = at + v.size();
    }
    return text;
}

// The output without the items every dialog lists (dialog-item: lines), for
// tests about what else was printed.
inline std::string without_dialog_items(const std::string& out) {
    std::istringstream in(out);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("dialog-item: ", 0) != 0) kept += line + "\n";
    return kept;
}

inline std::string language_name(const testing::TestParamInfo<const language*>& info) {
    return info.param->code;
}

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// One scratch folder: scripts are copied in, vask runs there, scenes are
// saved there.
class session {
public:
    explicit session(const language& lang) : lang_(lang) {}

    const language& lang() const { return lang_; }
    std::string path(const std::string& name) const { return dir_ / name; }

    // Copies tests/e2e/scripts/NAME (or a file of the source tree given
    // from its top) into the folder, the language set on its first line.
    void take_script(const std::string& name, const std::string& from = "tests/e2e/scripts/") {
        const std::string text = vask_tool_test::read_file(VASK_SOURCE_DIR "/" + from + name);
        if (text.empty()) throw std::runtime_error("no script " + from + name);
        dir_.write(std::filesystem::path(name).filename().string(),
                   std::string("set language ") + lang_.code + "\n" + text);
    }
    // Writes a script of the test's own into the folder, the language set.
    void write_script(const std::string& name, const std::string& text) {
        dir_.write(name, std::string("set language ") + lang_.code + "\n" + text);
    }
    void take_file(const std::string& from_top) {
        const std::filesystem::path p(from_top);
        std::filesystem::copy_file(VASK_SOURCE_DIR "/" + from_top, dir_ / p.filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Runs a script of the folder, from a scene of the folder or an empty one;
    // options go before the subcommand (e.g. "--verbose").
    run_result run(const std::string& script, const std::string& scene = "",
                   const std::string& options = "") {
        take_script(script);
        return run_here(std::filesystem::path(script).filename().string(), scene, options);
    }
    run_result run_here(const std::string& script, const std::string& scene = "",
                        const std::string& options = "") {
        std::string command = "cd '" + dir_.path().string() + "' && '" VASK_BIN_DIR "/vask' --build " VASK_BUILD_NAME
                              " " + options + " run '" + script + "'";
        if (!scene.empty()) command += " --scene '" + scene + "'";
        command += " >vask.out 2>vask.err";
        const int raw = std::system(command.c_str());
        run_result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = vask_tool_test::read_file(dir_ / "vask.out");
        r.err = vask_tool_test::read_file(dir_ / "vask.err");
        return r;
    }
    // The steps of a cycle, each from the scene the one before saved; every
    // step must succeed quietly on stderr.
    void run_steps(const std::vector<std::pair<std::string, std::string>>& steps) {
        for (const auto& [script, scene] : steps) {
            const run_result r = run(script, scene);
            ASSERT_EQ(r.status, 0) << script << ": " << r.err;
            ASSERT_EQ(r.err, "") << script;
        }
    }

    std::unique_ptr<vhost::scene> load(const std::string& name) const {
        return vask::tool::load_scene_file(path(name));
    }

private:
    const language& lang_;
    vask_tool_test::scratch_dir dir_;
};

// The program's script runner in this process, with this release's library:
// for what only the host's records show (its log, what a dialog displayed).
struct in_process {
    vhost::host_app app{vhost::plugin_library::load(VASK_PLUGIN_PATH)};
    std::ostringstream out, notes;
    vask::tool::script_runner runner{app, out, notes};

    // Loads a scene of the session, runs a script of it with fresh records.
    vhost::scene& run(const session& s, const std::string& scene, const std::string& script) {
        runner.load_scene(s.path(scene));
        app.host_scene().clear_records();
        runner.run_file(s.path(script));
        return app.host_scene();
    }
};

// --- reading what the plug-in stored (big-endian items) ---------------------

inline std::vector<uint8_t> stream_of(const vhost::node* n, int32_t id) {
    auto bytes = n->stream_bytes(id);
    return bytes ? *bytes : std::vector<uint8_t>{};
}

inline int32_t int_at(const std::vector<uint8_t>& b, size_t at) {
    if (at + 4 > b.size()) throw std::out_of_range("int32 past the end of a stream");
    return static_cast<int32_t>(uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 |
                                uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]));
}

inline float float_at(const std::vector<uint8_t>& b, size_t at) {
    const int32_t bits = int_at(b, at);
    float f;
    static_assert(sizeof f == sizeof bits);
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Four rows of three floats, the fourth column (0, 0, 0, 1).
inline mat4 matrix_at(const std::vector<uint8_t>& b, size_t at) {
    mat4 m = vask::identity_matrix;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) m[r * 4 + c] = float_at(b, at + 4 * (r * 3 + c));
    return m;
}

// Offsets of the sphere and line record.
constexpr size_t record_flags = 0, record_max_range = 5, record_basis = 17, record_current = 65;
constexpr int32_t flag_active = 0x1, part_fresh = 0x2;

inline vhost::node* find(vhost::scene& s, const std::string& word) {
    vhost::node* n = s.find(word);
    if (!n) throw std::runtime_error("no shape " + word);
    return n;
}

inline std::vector<vec3> obj_vertices(const std::string& file) {
    std::istringstream in(vask_tool_test::read_file(file));
    std::vector<vec3> v;
    std::string tag;
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        if (l >> tag && tag == "v") {
            vec3 p;
            l >> p.x >> p.y >> p.z;
            v.push_back(p);
        }
    }
    return v;
}

inline float distance(vec3 a, vec3 b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace vask_e2e
