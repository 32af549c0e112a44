// vask studio's server, in-process: the request checks, files kept in the start
// folder, uploads, commands, dialogs answered (or cancelled) from a page, the
// scene as the server gives it, and the frames of moved vertices.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "host/host.h"
#include "tests/tools/tool_fixture.h"
#include "tools/studio.h"
#include "tools/studio_frame.h"
#include "tools/studio_paths.h"
#include "tools/tool_error.h"

using nlohmann::json;
using vask_tool_test::read_file;
using vask_tool_test::scratch_dir;

namespace {

// A studio serving a scratch folder on a free port, stopped at the end.
class studio_fixture {
public:
    // Makes a server with its own load of the plug-in, the scratch folder as root and the page
    // files from the source tree, then runs serve() on a thread of its own. The default upload
    // limit is 256 << 20 bytes, that is 256 MiB; the upload test passes 1024 instead.
    explicit studio_fixture(const scratch_dir& dir, size_t upload_limit = size_t{256} << 20) {
        vask::tool::studio_options o;
        o.root = dir.path().string();
        o.page_dir = VASK_SOURCE_DIR "/studio";
        o.upload_limit = upload_limit;
        server_ = std::make_unique<vask::tool::studio_server>(vhost::plugin_library::load(VASK_PLUGIN_PATH), o, log_);
        // The lambda uses server_, so the thread starts only after server_ is made.
        thread_ = std::thread([this] { server_->serve(); });
    }
    // stop() comes before join() so that the serve() call on the thread has reason to return.
    ~studio_fixture() {
        server_->stop();
        thread_.join();
    }

    int port() const { return server_->port(); }
    const std::string& token() const { return server_->token(); }
    // Every request from this client carries the token in X-Vask-Token and waits up to 20 s for a
    // reply. Tests that need a missing or wrong token build their own httplib::Client instead.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port());
        c.set_default_headers({{"X-Vask-Token", token()}});
        c.set_read_timeout(20, 0);
        return c;
    }
    // If the request never completes, the result holds only a "transport" key naming the httplib
    // error. A caller that checks for "ok" (as the command test does) then fails instead of
    // reading a body.
    json commands(const std::string& lines) const {
        auto c = client();
        auto r = c.Post("/api/commands", lines, "text/plain");
        if (!r) return {{"transport", httplib::to_string(r.error())}};
        return json::parse(r->body);
    }
    // An empty string on a failed request makes the callers' find() checks fail rather than match.
    std::string scene() const {
        auto c = client();
        auto r = c.Get("/api/scene");
        return r ? r->body : "";
    }

private:
    // log_ is declared before server_, so it is built before the server it is handed and destroyed
    // after it.
    std::ostringstream log_;
    std::unique_ptr<vask::tool::studio_server> server_;
    std::thread thread_;
};

// A page's event stream in a thread of its own: hands every prompt to
// on_prompt; on_prompt answers false to drop the connection (the page goes away).
class event_stream {
public:
    event_stream(const studio_fixture& s, const std::string& page, std::function<bool(const json&)> on_prompt)
        : thread_([this, &s, page, on_prompt] {
              httplib::Client c("127.0.0.1", s.port());
              c.set_read_timeout(30, 0);
              std::string buffer;
              // This client has no default header, so the token goes in the query. Chunks arrive
              // in any size and are gathered in buffer.
              c.Get("/api/events?page=" + page + "&token=" + s.token(), [&](const char* data, size_t n) {
                  buffer.append(data, n);
                  // Each pass takes one whole event, ended by a blank line. A chunk of "event:
                  // hello\ndata: {}\n\nevent: pro" yields the hello event and leaves "event: pro"
                  // in buffer for the next chunk.
                  for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
                      const std::string event = buffer.substr(0, end);
                      buffer.erase(0, end + 2);
                      // The hello event is what the constructor waits for.
                      if (event.rfind("event: hello", 0) == 0) connected = true;
                      // Only prompt events reach on_prompt; hello and any other kind are skipped.
                      if (event.rfind("event: prompt\n", 0) != 0) continue;
                      // The JSON starts 6 bytes after "data: ". Returning false from the receiver
                      // ends the request and closes the connection, which the server sees as the
                      // page going away.
                      if (!on_prompt(json::parse(event.substr(event.find("data: ") + 6)))) return false;
                  }
                  // stop is read only when a chunk has arrived and its events are handled.
                  return !stop;
              });
          }) {
        // Polls every 10 ms for up to 10 s. A timeout only records a failure and does not throw,
        // so callers follow with ASSERT_TRUE(connected).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!connected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!connected) ADD_FAILURE() << page << ": no \"hello\" event on /api/events within 10 s";
    }
    // Sets stop before joining, so the receiver ends the stream the next time it runs.
    ~event_stream() {
        stop = true;
        thread_.join();
    }
    std::atomic<bool> connected{false};
    std::atomic<bool> stop{false};

private:
    std::thread thread_;
};

// Called from the event thread inside on_prompt. A failed ASSERT_TRUE here only leaves this
// helper.
void answer(const studio_fixture& s, const json& body) {
    auto c = s.client();
    auto r = c.Post("/api/answer", body.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
}

// Returns true if any string in result["output"] contains text as a substring.
bool has_line(const json& result, const std::string& text) {
    for (const auto& l : result["output"])
        if (l.get<std::string>().find(text) != std::string::npos) return true;
    return false;
}

// The README's first script: a grid, a sphere deformer next to it (a box says
// a [VASK] part was made), then the [VASK] part dialog.
constexpr const char* rig_lines =
    "add grid skin 4 4 10\n"
    "select skin\n"
    "tool sphere -3 0 0 1\n"
    "select \"[VASK] 4\"\n"
    "invoke\n";

}  // namespace

// Each case sends the same three requests with an explicit Host header and the token in the
// header, the query or neither. Only the two cases expected to give 200 post "add part p_ok"; the
// others post p_no. The scene check at the end therefore shows whether any refused post still ran.
TEST(Studio, EveryRequestNeedsTheTokenAndALocalHostHeader) {
    scratch_dir dir;
    studio_fixture s(dir);
    const std::string port = std::to_string(s.port());
    struct request {
        const char* what;
        std::string host;
        std::string header_token;
        std::string query_token;
        int status;
    } cases[] = {
        {"no token", "127.0.0.1:" + port, "", "", 403},
        {"wrong token", "127.0.0.1:" + port, std::string(32, '0'), "", 403},
        {"token cut short", "127.0.0.1:" + port, s.token().substr(0, 31), "", 403},
        {"rebinding name", "evil.example:" + port, s.token(), "", 403},
        {"other port", "127.0.0.1:1", s.token(), "", 403},
        {"no port", "localhost", s.token(), "", 403},
        {"header token", "127.0.0.1:" + port, s.token(), "", 200},
        {"query token", "localhost:" + port, "", s.token(), 200},
    };
    for (const auto& c : cases) {
        httplib::Client cli("127.0.0.1", s.port());
        // This Host header replaces the one httplib would send, so the server sees each name and
        // port as given.
        httplib::Headers h = {{"Host", c.host}};
        if (!c.header_token.empty()) h.emplace("X-Vask-Token", c.header_token);
        const std::string q = c.query_token.empty() ? "" : "?token=" + c.query_token;
        auto post = cli.Post("/api/commands" + q, h, "add part p_" + std::string(c.status == 200 ? "ok" : "no"),
                             "text/plain");
        ASSERT_TRUE(post) << c.what;
        EXPECT_EQ(post->status, c.status) << c.what;
        auto get = cli.Get("/api/scene" + q, h);
        ASSERT_TRUE(get) << c.what;
        EXPECT_EQ(get->status, c.status) << c.what;
        auto page = cli.Get("/" + q, h);
        ASSERT_TRUE(page) << c.what;
        EXPECT_EQ(page->status, c.status) << c.what;
    }
    // Refused requests changed nothing.
    const std::string scene = s.scene();
    EXPECT_NE(scene.find("p_ok"), std::string::npos);
    EXPECT_EQ(scene.find("p_no"), std::string::npos);
}

TEST(Studio, FilesStayInsideTheStartFolder) {
    scratch_dir outside;
    scratch_dir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    // out leads to the other folder, dangling.json to a file there that does not exist yet, and
    // inner to sub, which stays inside the start folder.
    std::filesystem::create_directory_symlink(outside.path(), dir.path() / "out");
    std::filesystem::create_symlink(outside / "nothing-yet.json", dir.path() / "dangling.json");
    std::filesystem::create_symlink(dir / "sub", dir.path() / "inner");
    outside.write("their.json", "{}");
    studio_fixture s(dir);
    const std::string refused[] = {
        "save ../escape.json",
        "save sub/../../escape.json",
        "save " + (outside / "escape.json"),
        "save out/escape.json",
        "save dangling.json",
        "load out/their.json",
        "export-obj skin out/skin.obj",
        "picture out/p.svg",
        "add mesh m ../x.obj",
    };
    // skin must exist, or the export-obj line would fail for a missing shape rather than for its
    // path.
    ASSERT_TRUE(s.commands("add grid skin 2 2 1")["ok"].get<bool>());
    for (const std::string& line : refused) {
        const json r = s.commands(line);
        EXPECT_FALSE(r["ok"].get<bool>()) << line;
        EXPECT_NE(r["error"].get<std::string>().rfind("commands:1: ", 0), std::string::npos) << r["error"];
    }
    // their.json was written before the server started. A count of one shows that no refused line
    // created a file in the other folder.
    EXPECT_EQ(outside.file_count(), 1u);  // only their.json: nothing was written out there
    EXPECT_FALSE(std::filesystem::exists(outside / "nothing-yet.json"));

    // Inside, also through a link that stays inside, files are written as usual.
    EXPECT_TRUE(s.commands("save sub/a.json\nsave inner/b.json\nload inner/a.json")["ok"].get<bool>());
    EXPECT_TRUE(std::filesystem::exists(dir / "sub/a.json"));
    // inner is a link to sub, so the save through inner writes sub/b.json.
    EXPECT_TRUE(std::filesystem::exists(dir / "sub/b.json"));
}

TEST(Studio, UploadsAreLimitedAndABadOneLeavesNothing) {
    scratch_dir dir;
    // The upload limit here is 1024 bytes, so the 4096-byte body below is over it.
    studio_fixture s(dir, 1024);
    auto c = s.client();

    auto big = c.Post("/api/upload?name=big.obj", std::string(4096, '#'), "application/octet-stream");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);

    auto bad = c.Post("/api/upload?name=bad.obj", "this is not an OBJ file\n", "application/octet-stream");
    ASSERT_TRUE(bad);
    const json b = json::parse(bad->body);
    EXPECT_FALSE(b["ok"].get<bool>());
    EXPECT_NE(b["error"].get<std::string>().find("bad.obj"), std::string::npos) << b["error"];

    auto wrong = c.Post("/api/upload?name=notes.txt", "v 0 0 0\n", "application/octet-stream");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 400);
    // After the oversized, non-OBJ and wrongly named uploads, no file of any kind is left in the
    // folder.
    EXPECT_EQ(dir.file_count(), 0u);

    // The name's "../" is dropped and the file lands in the start folder. mesh=tri also adds a
    // mesh named tri, which the scene check below finds.
    auto good = c.Post("/api/upload?name=../tri.obj&mesh=tri", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
                       "application/octet-stream");
    ASSERT_TRUE(good);
    const json g = json::parse(good->body);
    EXPECT_TRUE(g["ok"].get<bool>()) << g["error"];
    EXPECT_EQ(g["file"], "tri.obj");  // kept in the start folder, whatever the name said
    EXPECT_TRUE(std::filesystem::exists(dir / "tri.obj"));
    EXPECT_NE(s.scene().find("\"tri\""), std::string::npos);
}

// The timeline's keys: each state a fresh file of the start folder given to
// the scene with `animation`; keys the host refuses leave no file and keep
// the animation it had. A pose step reports the pass it cost.
TEST(Studio, TimelineKeysBecomeFilesOfTheAnimationAndAPoseStepCostsOnePass) {
    scratch_dir dir;
    studio_fixture s(dir);
    ASSERT_EQ(s.commands("add joint lift slider 0")["ok"], true);
    auto c = s.client();
    // Keys for frames 1 and 10 of joint lift, which the first command made. The file must hold
    // this body byte for byte.
    const std::string keys = R"({"fps": 24, "frames": [1, 10], "joints": {"lift": [[1, 0, "smooth"], [10, 2, "smooth"]]}})";
    auto first = c.Post("/api/animation", keys, "application/json");
    ASSERT_TRUE(first);
    const json f = json::parse(first->body);
    EXPECT_TRUE(f["ok"].get<bool>()) << f["error"];
    EXPECT_EQ(f["file"], "animation-1.json");
    EXPECT_EQ(read_file(dir / "animation-1.json"), keys);

    struct bad_case {
        const char* body;
        const char* error;
    } bad[] = {
        {"{not json", "animation-2.json"},
        {R"({"joints": {"nobody": [[1, 0]]}})", "nobody"},
        {R"({"joints": {"lift": [[5, 0], [2, 1]]}})", "lift"},
    };
    for (const auto& b : bad) {
        auto r = c.Post("/api/animation", b.body, "application/json");
        ASSERT_TRUE(r);
        const json j = json::parse(r->body);
        EXPECT_FALSE(j["ok"].get<bool>()) << b.body;
        EXPECT_NE(j["error"].get<std::string>().find(b.error), std::string::npos) << j["error"];
        EXPECT_FALSE(std::filesystem::exists(dir / "animation-2.json")) << b.body;
    }
    EXPECT_NE(s.scene().find("\"animation\""), std::string::npos);

    // Server-Timing reports the passes this step cost: 1 for the first pose 5 and 0 for a repeat
    // that changes nothing.
    auto step = c.Post("/api/step", "pose 5", "text/plain");
    ASSERT_TRUE(step);
    EXPECT_NE(step->get_header_value("Server-Timing").find("passes;desc=1"), std::string::npos)
        << step->get_header_value("Server-Timing");
    auto again = c.Post("/api/step", "pose 5", "text/plain");  // nothing changes: no pass
    ASSERT_TRUE(again);
    EXPECT_NE(again->get_header_value("Server-Timing").find("passes;desc=0"), std::string::npos);

    // The session names only the accepted file and keeps the pose line.
    const std::string session = c.Get("/api/session")->body;
    EXPECT_NE(session.find("animation animation-1.json\n"), std::string::npos) << session;
    EXPECT_EQ(session.find("animation-2.json"), std::string::npos) << session;
    EXPECT_NE(session.find("pose 5\n"), std::string::npos) << session;
}

TEST(Studio, CommandsRunAsVaskRunDoesAndStopAtTheFirstFailure) {
    scratch_dir dir;
    studio_fixture s(dir);
    struct batch {
        const char* lines;
        // A null error means the batch must succeed and the reply's error must be JSON null.
        const char* error;  // null: ok
    } cases[] = {
        {"add part a\n# a comment\n\nadd part b", nullptr},
        {"frobnicate", "commands:1: unknown command \"frobnicate\""},
        {"add part c\ntranslate nobody 1 0 0\nadd part d", "commands:2: "},
        {"add grid g 2 2", "commands:1: usage: add grid"},
        {"add part \"unclosed", "commands:1: "},
        {"answer ok 0=x", "commands:1: "},
    };
    for (const auto& c : cases) {
        const json r = s.commands(c.lines);
        ASSERT_TRUE(r.contains("ok")) << r.dump();
        EXPECT_EQ(r["ok"].get<bool>(), c.error == nullptr) << c.lines;
        // The expected error is a prefix, so "commands:2: " only pins the batch name and failing
        // line.
        if (c.error) EXPECT_EQ(r["error"].get<std::string>().rfind(c.error, 0), 0u) << r["error"];
        else EXPECT_TRUE(r["error"].is_null());
    }
    const std::string scene = s.scene();
    EXPECT_NE(scene.find("\"c\""), std::string::npos);  // ran before the failure
    EXPECT_EQ(scene.find("\"d\""), std::string::npos);  // not after it

    // The session keeps what ran, and only that.
    auto c = s.client();
    const std::string session = c.Get("/api/session")->body;
    // The comment and the blank line of the first batch are not kept. "add part c" ran before its
    // batch failed, so it is kept.
    EXPECT_NE(session.find("add part a\nadd part b\nadd part c\n"), std::string::npos) << session;
    EXPECT_EQ(session.find("frobnicate"), std::string::npos);
    EXPECT_EQ(session.find("add part d"), std::string::npos);
}

TEST(Studio, ADialogAndItsBoxesAreAnsweredFromThePage) {
    scratch_dir dir;
    studio_fixture s(dir);
    std::vector<std::string> seen;
    // A prompt names a box by text and a dialog by title. The page answers yes to a box, and OK
    // with item 0 set to "1" to a dialog.
    event_stream page(s, "page-1", [&](const json& p) {
        seen.push_back(p.value("title", p.value("text", "")));
        if (p["type"] == "box") answer(s, {{"id", p["id"]}, {"yes", true}});
        else answer(s, {{"id", p["id"]}, {"ok", true}, {"values", {{"0", "1"}}}});
        return true;
    });
    ASSERT_TRUE(page.connected);
    const json r = s.commands(rig_lines);
    EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_TRUE(has_line(r, "dialog: ")) << r.dump();
    // At least two prompts: the box about the new [VASK] part, then the dialog.
    EXPECT_GE(seen.size(), 2u);  // the box of the new [VASK] part, then its dialog
    EXPECT_NE(s.scene().find("[TARGET] 4"), std::string::npos);

    // The session replays without a person: the answer is a line before its command.
    auto c = s.client();
    const std::string session = c.Get("/api/session")->body;
    EXPECT_NE(session.find("answer ok 0=1\ninvoke\n"), std::string::npos) << session;
    // Id 999 belongs to no waiting prompt, so the server answers 409.
    auto stale = c.Post("/api/answer", json{{"id", 999}, {"ok", true}}.dump(), "application/json");
    EXPECT_EQ(stale->status, 409);
}

TEST(Studio, APageThatGoesAwayCancelsTheWaitingDialog) {
    scratch_dir dir;
    studio_fixture s(dir);
    std::atomic<int> prompts{0};
    {
        event_stream page(s, "page-1", [&](const json& p) {
            ++prompts;
            if (p["type"] == "box") {
                answer(s, {{"id", p["id"]}, {"yes", true}});
                return true;
            }
            // Returning false while the dialog waits drops the connection, which must end the wait
            // as a cancel.
            return false;  // the dialog is open and the page closes
        });
        ASSERT_TRUE(page.connected);
        const auto started = std::chrono::steady_clock::now();
        const json r = s.commands(rig_lines);
        EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
        // Without the cancel, the command would wait for an answer that never comes. The 10 s
        // bound catches that.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
    EXPECT_GE(prompts.load(), 2);
    EXPECT_EQ(s.scene().find("[TARGET]"), std::string::npos);  // Cancel: no [TARGET] made
    auto c = s.client();
    EXPECT_NE(c.Get("/api/session")->body.find("answer cancel\ninvoke\n"), std::string::npos);
}

TEST(Studio, OnePageDrivesAtATime) {
    scratch_dir dir;
    studio_fixture s(dir);
    event_stream first(s, "page-1", [](const json&) { return true; });
    ASSERT_TRUE(first.connected);
    auto c = s.client();
    // This client sends the token by header, so the 409 comes from page-1 already holding the
    // stream, not from the token check.
    auto second = c.Get("/api/events?page=page-2");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 409);
    auto html = c.Get("/");
    ASSERT_TRUE(html);
    EXPECT_EQ(html->status, 409);
    EXPECT_NE(html->body.find("Already in use"), std::string::npos);
}

TEST(Studio, TheSceneAsServedIsTheSavedFile) {
    scratch_dir dir;
    studio_fixture s(dir);
    ASSERT_TRUE(s.commands("add part arm\nadd tube t 0.5 4 8 6 in arm\nadd sphere ball 1 2 3 0.5\n"
                           "rotate arm Z 30\nsave saved.json")["ok"].get<bool>());
    // The served scene must equal, byte for byte, the file that save wrote.
    EXPECT_EQ(s.scene(), read_file(dir / "saved.json"));
}

TEST(StudioFrame, SendsWholeMeshesOnceThenOnlyTheVerticesThatMoved) {
    vhost::scene sc;
    vhost::node* grid = sc.add_grid("g", 2, 2, 2.0f);
    vask::tool::frame_encoder enc;
    // A frame is a 4-byte length in host byte order, then a JSON head of that length, then a
    // binary blob. Offsets in the head point into the blob.
    auto decode = [](const std::string& f) {
        uint32_t len = 0;
        std::memcpy(&len, f.data(), 4);
        return std::make_pair(json::parse(f.substr(4, len)), f.substr(4 + len));
    };

    auto [first, blob1] = decode(enc.encode(sc, true));
    ASSERT_TRUE(first.contains("tree"));
    ASSERT_EQ(first["meshes"].size(), 1u);
    // A 2 x 2 grid has 3 x 3 = 9 vertices and 4 quads, which make 8 triangles.
    EXPECT_EQ(first["meshes"][0]["count"], 9);
    EXPECT_EQ(first["meshes"][0]["triangle_count"], 8);

    // Nothing changed since the last frame, so this frame has neither the tree nor any mesh.
    auto [same, blob2] = decode(enc.encode(sc, false));
    EXPECT_FALSE(same.contains("tree"));
    EXPECT_TRUE(same["meshes"].empty());

    grid->vertices()[4] = {0.0f, 0.0f, 1.5f};
    grid->vertices()[7].x += 0.25f;
    // Only vertices 4 and 7 moved. The frame sends their indices and positions in index order,
    // without triangles.
    auto [moved, blob3] = decode(enc.encode(sc, false));
    ASSERT_EQ(moved["meshes"].size(), 1u);
    const json& m = moved["meshes"][0];
    ASSERT_EQ(m["moved"], 2);
    EXPECT_FALSE(m.contains("triangles"));
    uint32_t idx[2];
    float pos[6];
    std::memcpy(idx, blob3.data() + m["indices"].get<size_t>(), sizeof idx);
    std::memcpy(pos, blob3.data() + m["positions"].get<size_t>(), sizeof pos);
    EXPECT_EQ(idx[0], 4u);
    EXPECT_EQ(idx[1], 7u);
    // pos holds x, y, z for vertex 4, then for vertex 7. pos[2] is the new z of 1.5 and pos[3] is
    // vertex 7's x.
    EXPECT_EQ(pos[2], 1.5f);
    EXPECT_EQ(pos[3], grid->data().vertices[7].x);

    // A touched mesh whose vertices did not change sends nothing; a removed one is named.
    grid->vertices();
    // The handle is read before remove(), since the removed frame must list it.
    const int32_t handle = grid->handle();
    auto [touched, blob4] = decode(enc.encode(sc, false));
    EXPECT_TRUE(touched["meshes"].empty());
    sc.remove(grid);
    auto [gone, blob5] = decode(enc.encode(sc, false));
    EXPECT_EQ(gone["removed"], json::array({handle}));
}

// A copy has its reference's faces: their triangles travel once, and small
// meshes send them as 16-bit indices.
TEST(StudioFrame, MeshesOfOneTopologyShareTheirTriangles) {
    vhost::scene sc;
    vhost::node* a = sc.add_grid("a", 2, 1, 1.0f);
    vhost::node* b = sc.add_grid("b", 2, 1, 1.0f);
    // c has the same 6 vertices as a and b but different faces. b's moved vertex shows that
    // sharing follows the faces, not the positions.
    vhost::node* c = sc.add_grid("c", 1, 2, 1.0f);  // as many vertices, other faces
    b->vertices()[0].z = 1.0f;
    vask::tool::frame_encoder enc;
    const std::string f = enc.encode(sc, true);
    uint32_t len = 0;
    std::memcpy(&len, f.data(), 4);
    const json head = json::parse(f.substr(4, len));
    const std::string blob = f.substr(4 + len);
    std::map<int32_t, json> by;
    for (const json& m : head["meshes"]) by[m["h"].get<int32_t>()] = m;
    ASSERT_EQ(by.size(), 3u);
    const json &ma = by[a->handle()], &mb = by[b->handle()], &mc = by[c->handle()];
    // Equal triangle offsets mean a and b point to the same bytes in the blob.
    EXPECT_EQ(ma["triangles"], mb["triangles"]);
    EXPECT_NE(ma["triangles"], mc["triangles"]);
    // These meshes are small enough for 2-byte indices, so the triangles below are read as
    // uint16_t.
    EXPECT_EQ(mb["index_bytes"], 2);
    // b's triangles, read as the page reads them, are a's faces.
    std::vector<uint16_t> tris(mb["triangle_count"].get<size_t>() * 3);
    std::memcpy(tris.data(), blob.data() + mb["triangles"].get<size_t>(), tris.size() * 2);
    const auto& faces = a->data().faces;
    // Each quad of a becomes two triangles, that is six indices. The checks show the first
    // triangle starting at corner 0 and the second ending with corners 2 and 3.
    ASSERT_EQ(tris.size(), faces.size() * 6);  // quads, two triangles each
    EXPECT_EQ(tris[0], faces[0][0]);
    EXPECT_EQ(tris[4], faces[0][2]);
    EXPECT_EQ(tris[5], faces[0][3]);
}
