/*
 * Serves a local HTTP page that drives a host application with the plug-in loaded. Every touch of
 * the host runs on one host thread, fed through a job queue by on_host, while HTTP worker threads
 * only read requests and wait for results. The page sends script lines that run through the script
 * runner; each line that runs, preceded by the dialog answers given while it ran, is kept in the
 * session so the whole visit replays as a script. Host output and prompts become server-sent
 * events in a bounded queue under m, and a dialog or box blocks the host thread in wait_for_person
 * until the driving page answers, leaves or the studio closes. Only one page drives at a time, and
 * each request needs the token and a loopback Host header.
 */
#include "tools/studio.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <streambuf>
#include <thread>
#include <utility>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "host/dialog_items.h"
#include "host/host.h"
#include "tools/file_io.h"
#include "tools/obj_io.h"
#include "tools/scene_bridge.h"
#include "tools/scene_doc.h"
#include "tools/script.h"
#include "tools/script_words.h"
#include "tools/studio_frame.h"
#include "tools/studio_paths.h"
#include "tools/tool_error.h"

namespace vask::tool {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Hands every complete line written to it to a callback.
class line_buffer final : public std::streambuf {
public:
    // Called with each line, without its newline; text after the last newline is held until
    // another newline arrives.
    std::function<void(const std::string&)> sink;

protected:
    // No put area is ever set, so every character written arrives here; eof is answered with 0
    // rather than eof, which the stream takes as success.
    int overflow(int c) override {
        if (c == traits_type::eof()) return 0;
        if (c == '\n') {
            if (sink) sink(line_);
            line_.clear();
        } else {
            line_ += static_cast<char>(c);
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // Each byte goes through unsigned char so that bytes above 127 do not turn negative and
        // compare equal to eof in overflow.
        for (std::streamsize i = 0; i < n; ++i) overflow(static_cast<unsigned char>(s[i]));
        return n;
    }

private:
    std::string line_;
};

// Two hex digits per byte, so bytes = 16 gives a 32-character text; each draw keeps only the low
// eight bits of the device's value, for example 0xa7 gives "a7".
std::string random_hex(size_t bytes) {
    std::random_device device;  // the kernel's random source
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned v = device() & 0xff;
        out += hex[v >> 4];
        out += hex[v & 15];
    }
    return out;
}

// Compares in time that does not depend on where the texts differ.
bool same_secret(const std::string& a, const std::string& b) {
    // Texts of different lengths are told apart at once; for equal lengths the loop always visits
    // every byte, ORing the differences together.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Only the extension decides the type; anything unlisted is sent as octet-stream.
const char* mime_type(const fs::path& p) {
    const std::string ext = p.extension().string();
    if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    return "application/octet-stream";
}

// The three.js files the page loads, below node_modules/three/.
constexpr const char* three_files[] = {
    "build/three.module.js",
    "build/three.core.js",
    "examples/jsm/controls/OrbitControls.js",
    "examples/jsm/controls/TransformControls.js",
};

// A kind not listed here is shown to the page as a number item.
const char* item_kind_name(int32_t kind) {
    switch (kind) {
        case item_check_box: return "check";
        case item_choice_list: return "choice";
        case item_number: return "number";
        case item_three_numbers: return "three";
        case item_group_begin: return "group";
        case item_group_end: return "group-end";
        default: return "number";
    }
}

// The dialog as the page shows it: the host's own description of each item
// (label, unit, choices, value in answer form, the limits the plug-in applies).
json dialog_json(const vhost::dialog_record& r) {
    json items = json::array();
    for (const vhost::dialog_item_info& it : vhost::describe_dialog(r)) {
        json j = {{"index", it.index}, {"kind", item_kind_name(it.kind)}, {"label", it.label},
                  {"unit", it.unit},   {"text", it.before},                {"limits", it.limits}};
        // Only choice lists carry their choices to the page.
        if (it.kind == item_choice_list) j["choices"] = it.choices;
        items.push_back(std::move(j));
    }
    return {{"type", "dialog"},
            {"title", r.title},
            {"form", vhost::dialog_form_name(vhost::recognise_dialog(r))},
            {"items", items}};
}

// An answer value as the page may send it: a number or x,y,z, nothing else
// (the text becomes part of a script line).
bool plain_value(const std::string& text) {
    // The length cap and the character set leave digits, signs, dots, commas and exponents only,
    // so the text cannot close or quote a script word: "1,2,3" and "-1.5e3" pass, "1 2" does not.
    if (text.empty() || text.size() > 100) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == ',' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    return true;
}

std::string script_word(const std::string& word) {
    // Wraps the word in quotes only when split_script_line would otherwise break it: a blank, tab,
    // quote or # inside it, or an empty word.
    return word.find_first_of(" \t\"#") == std::string::npos && !word.empty() ? word : "\"" + word + "\"";
}

// True when only blanks come before the end or a #; run_commands still runs such lines but leaves
// them out of the session.
bool is_blank_or_comment(const std::string& line) {
    for (char c : line) {
        if (c == '#') return true;
        if (c != ' ' && c != '\t' && c != '\r') return false;
    }
    return true;
}

// Where a live request's time went on the server (waiting for the host
// thread, running the lines, building the frame), as a Server-Timing header
// that the page and the latency benchmark read.
class step_timer {
public:
    // Each mark records the time since the previous mark (or since construction), so the parts add
    // up to the whole request, for example "queue;dur=0.12, run;dur=3.40".
    void mark(const char* what) {
        const auto now = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - last_).count();
        last_ = now;
        char part[64];
        std::snprintf(part, sizeof part, "%s%s;dur=%.2f", text_.empty() ? "" : ", ", what, ms);
        text_ += part;
    }
    // A count rather than a time: the deformation passes a step asked for.
    void count(const char* what, unsigned long n) {
        // The count rides in desc as text, for example "passes;desc=2".
        text_ += (text_.empty() ? "" : ", ") + std::string(what) + ";desc=" + std::to_string(n);
    }
    void send(httplib::Response& res) const { res.set_header("Server-Timing", text_); }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::string text_;
};

// One server-sent event: the name line, the JSON dumped on a single data line, and the blank line
// that ends the event.
std::string event_text(const std::string& name, const json& data) {
    return "event: " + name + "\ndata: " + data.dump() + "\n\n";
}

}  // namespace

std::string studio_page_dir() {
    // An empty VASK_STUDIO_DIR counts as unset; the build's source folder is the fallback.
    if (const char* dir = std::getenv("VASK_STUDIO_DIR"); dir && *dir) return dir;
    return VASK_STUDIO_SOURCE_DIR;
}

struct studio_server::impl {
    impl(std::unique_ptr<vhost::plugin_library> library, const studio_options& o, std::ostream& l)
        : opt(o), log(l) {
        std::error_code ec;
        // The root is made canonical so that confined_path and the relative names below compare
        // against one real path.
        root = fs::canonical(opt.root, ec);
        if (ec || !fs::is_directory(root)) throw tool_error(opt.root + ": not a folder");
        std::unique_ptr<vhost::scene> start;
        if (!opt.scene_file.empty()) {
            start = load_scene_file(opt.scene_file);
            // The start scene is remembered relative to the root only when it lies inside it; a
            // path outside begins with "..", and the session then notes how the scene was given
            // instead.
            const fs::path real = fs::weakly_canonical(opt.scene_file, ec);
            const fs::path rel = ec ? fs::path() : real.lexically_relative(root);
            if (!rel.empty() && *rel.begin() != "..") file = file_at_start = rel.generic_string();
        }
        app = std::make_unique<vhost::host_app>(std::move(library), std::move(start));
        // Both streams end in host_line, so output and notes reach the running batch and the event
        // stream alike.
        out_buffer.sink = [this](const std::string& line) { host_line(line); };
        notes_buffer.sink = [this](const std::string& line) { host_line(line); };
        runner = std::make_unique<script_runner>(*app, out, notes);
        // Every file name a script line uses is confined to the root folder.
        runner->set_path_guard([this](const std::string& name) { return confined_path(root, name); });
        // Dialogs and boxes the host raises are answered through the page by these hooks.
        app->host_scene().set_prompts(prompts());
        // 16 random bytes, 32 hex digits, which every request must carry.
        token = random_hex(16);
        routes();
        // Port 0 asks for any free loopback port; the server only binds here and starts listening
        // later, in serve().
        if (opt.port == 0) {
            port = http.bind_to_any_port("127.0.0.1");
            if (port <= 0) throw tool_error("cannot listen on 127.0.0.1: no free port");
        } else {
            if (opt.port < 0 || opt.port > 65535 || !http.bind_to_port("127.0.0.1", opt.port))
                throw tool_error("cannot listen on 127.0.0.1:" + std::to_string(opt.port));
            port = opt.port;
        }
        // The host thread starts last, once everything it touches exists.
        host = std::thread([this] { host_loop(); });
    }

    ~impl() {
        // Stopping first sets closing, which wakes a job blocked in wait_for_person, so the host
        // thread can reach the queue again and the join below can return.
        stop();
        {
            std::lock_guard l(jobs_m);
            host_stop = true;
        }
        jobs_cv.notify_all();
        if (host.joinable()) host.join();
    }

    // --- the host thread ------------------------------------------------------------

    void host_loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock l(jobs_m);
                jobs_cv.wait(l, [&] { return host_stop || !jobs.empty(); });
                // Jobs still queued when host_stop is set still run; the loop ends only once the
                // queue is empty.
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    template <class F>
    auto on_host(F f) -> decltype(f()) {
        // The packaged task carries f's result, or the exception it throws, back to this HTTP
        // thread through the future.
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        {
            std::lock_guard l(jobs_m);
            // After the destructor sets host_stop nothing new is queued; the caller gets
            // tool_error instead.
            if (host_stop) throw tool_error("the studio is stopping");
            // The job holds the task by reference, which this frame keeps alive by waiting in
            // result.get() below.
            jobs.emplace_back([&task] { task(); });
        }
        jobs_cv.notify_one();
        return result.get();
    }

    void host_line(const std::string& line) {
        // batch_output is set only while run_commands runs; lines at other times go to the event
        // stream alone.
        if (batch_output) batch_output->push_back(line);
        publish("line", {{"text", line}});
    }

    vhost::prompt_hooks prompts() {
        vhost::prompt_hooks h;
        h.dialog = [this](const vhost::dialog_record& r, const std::vector<vhost::dialog_value>& values) {
            return ask_dialog(r, values);
        };
        h.box = [this](const std::string& text, int32_t ask) { return ask_box(text, ask); };
        return h;
    }

    vhost::dialog_answer ask_dialog(const vhost::dialog_record& r, const std::vector<vhost::dialog_value>& values) {
        vhost::dialog_answer a;
        // Blocks the host thread until the page answers; no answer at all (page gone, studio
        // closing) counts as Cancel.
        const std::optional<json> got = wait_for_person(dialog_json(r));
        a.ok = got && got->value("ok", false);
        std::string line = a.ok ? "answer ok" : "answer cancel";
        if (a.ok && got->contains("values") && (*got)["values"].is_object()) {
            for (const auto& [key, value] : (*got)["values"].items()) {
                int index = -1;
                // Keys that are not item indexes in range, and values that are not plain, are
                // dropped without a word.
                if (!parse_script_int(key, index) || index < 0 || static_cast<size_t>(index) >= r.items.size())
                    continue;
                const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
                if (!plain_value(text)) continue;
                const size_t i = static_cast<size_t>(index);
                // Only what the person changed goes into the script line.
                if (i < values.size() && text == vhost::dialog_value_text(r.items[i].kind, values[i])) continue;
                a.values.emplace_back(index, text);
                // The script line mirrors the answer, for example "answer ok 2=1.5 4=0,1,0", so a
                // replay gives the same dialog the same answer.
                line += " " + key + "=" + text;
            }
        }
        // Held apart until the line that raised the dialog succeeds; run_commands then puts it
        // just before that line in the session.
        pre_lines.push_back(line);
        return a;
    }

    bool ask_box(const std::string& text, int32_t ask) {
        const std::optional<json> got = wait_for_person({{"type", "box"}, {"text", text}, {"ask", ask}});
        const bool yes = got && got->value("yes", false);
        // Only a box with ask == 1 is a question whose answer is recorded; any other box is shown
        // and answered true.
        if (ask == 1) pre_lines.push_back(yes ? "reply yes" : "reply no");
        return ask == 1 ? yes : true;
    }

    // Shows a dialog or box on the page and waits for the answer; nullopt
    // when the page went away or the studio stops (Cancel).
    std::optional<json> wait_for_person(json form) {
        std::unique_lock l(m);
        // A fresh id per prompt makes an answer meant for an earlier prompt fail the id check in
        // /api/answer.
        const uint64_t id = next_prompt++;
        form["id"] = id;
        prompt_id = id;
        prompt_form = form;
        prompt_answer.reset();
        prompt_cancelled = false;
        // publish_locked, since m is already held here.
        publish_locked("prompt", form);
        prompt_cv.wait(l, [&] { return prompt_answer || prompt_cancelled || closing; });
        std::optional<json> answer = std::move(prompt_answer);
        prompt_answer.reset();
        prompt_id = 0;
        prompt_form = nullptr;
        // cancelled is true whenever no answer came, whether the page left, cancelled, or the
        // studio closed.
        publish_locked("prompt-done", {{"id", id}, {"cancelled", !answer}});
        return answer;
    }

    // Runs the page's lines one after another, as `vask run` runs a script.
    json run_commands(const std::string& body) {
        std::vector<std::string> output;
        // This batch's output lines are collected here and returned with the result, besides going
        // out as events.
        batch_output = &output;
        json result = {{"ok", true}, {"error", nullptr}};
        std::istringstream in(body);
        long number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            // A CRLF body leaves \r at each line's end; it is dropped so the session holds plain
            // lines.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // pre_lines gathers the answers of dialogs that this one line raises.
            pre_lines.clear();
            try {
                // Each line runs alone, numbered by its place in the body, so a failure reads
                // "commands:N: what"; the first failure ends the batch, and the failed line and
                // those after it stay out of the session.
                runner->run_text(line, "commands", root.string(), number);
            } catch (const std::exception& e) {
                result["ok"] = false;
                result["error"] = e.what();
                publish("line", {{"text", e.what()}, {"error", true}});
                break;
            }
            if (is_blank_or_comment(line)) continue;
            session.insert(session.end(), pre_lines.begin(), pre_lines.end());
            session.push_back(line);
            note_line(line);
        }
        // Also cleared after a failure, so answers given during the failed line are not left
        // behind.
        pre_lines.clear();
        batch_output = nullptr;
        result["output"] = output;
        return result;
    }

    void note_line(const std::string& line) {
        const std::vector<std::string> w = split_script_line(line);
        if (w.empty()) return;
        // Only the two-word forms change the remembered file name.
        if ((w[0] == "save" || w[0] == "load") && w.size() == 2) file = w[1];
        // Only these lines leave the drawing up to date (drag only with exactly seven words); any
        // other line marks it stale, so the next frame redraws first.
        drawing_fresh = w[0] == "redraw" || w[0] == "picture" || (w[0] == "drag" && w.size() == 7);
    }

    std::string frame(bool full, const std::string& result = "", step_timer* timer = nullptr) {
        // The encoder gets the scene as it is, the remembered file name, and the batch result to
        // carry with the frame.
        if (!drawing_fresh) {
            // The host redraws after every change; the session says so, so
            // that a replay meets the same live checks.
            app->redraw();
            session.push_back("redraw");
            drawing_fresh = true;
            if (timer) timer->mark("redraw");
        }
        std::string f = frames.encode(app->host_scene(), full, file, result);
        if (timer) timer->mark("encode");
        return f;
    }

    std::string session_text() const {
        // The header lines are comments, so the text runs as a script unchanged.
        std::string text =
            "# A vask studio session: every action of the page as a host-script line.\n"
            "# Replay it with: vask run session.vask (from the folder the studio was started in)\n";
        // A start scene inside the root becomes the first load line; one outside it cannot be
        // named from the root, so a comment tells how to pass it.
        if (!opt.scene_file.empty()) {
            if (!file_at_start.empty())
                text += "load " + script_word(file_at_start) + "\n";
            else
                text += "# started from " + opt.scene_file + ": add --scene " + opt.scene_file + " to vask run\n";
        }
        for (const std::string& line : session) text += line + "\n";
        return text;
    }

    // --- events and the driving page ----------------------------------------------------

    void publish(const std::string& name, const json& data) {
        std::lock_guard l(m);
        publish_locked(name, data);
    }

    void publish_locked(const std::string& name, const json& data) {
        // Each event gets the next id; only the newest 2000 are kept, so a stream that falls
        // further behind misses the oldest.
        events.emplace_back(next_event++, event_text(name, data));
        while (events.size() > 2000) events.pop_front();
        events_cv.notify_all();
    }

    void page_gone(const std::string& page, uint64_t generation) {
        std::lock_guard l(m);
        // The generation check lets a stream that closes late, after the same page reconnected,
        // leave the new connection as driver.
        if (driver != page || driver_generation != generation) return;
        driver.clear();
        if (prompt_id) prompt_cancelled = true;  // nobody is left to answer
        prompt_cv.notify_all();
        events_cv.notify_all();
    }

    void stop() {
        {
            std::lock_guard l(m);
            // closing wakes a waiting prompt (as Cancel) and every event stream, which then ends;
            // http.stop ends listening and serve returns.
            closing = true;
        }
        prompt_cv.notify_all();
        events_cv.notify_all();
        http.stop();
    }

    // --- HTTP ---------------------------------------------------------------------

    bool allowed(const httplib::Request& req) const {
        const std::string host_header = req.get_header_value("Host");
        const std::string p = ":" + std::to_string(port);
        // The Host header must name this port exactly, by number or as localhost, so requests sent
        // under any other host name are refused.
        if (host_header != "127.0.0.1" + p && host_header != "localhost" + p) return false;
        const std::string given =
            req.has_param("token") ? req.get_param_value("token") : req.get_header_value("X-Vask-Token");
        return same_secret(given, token);
    }

    static void send_json(httplib::Response& res, const json& j, int status = 200) {
        res.status = status;
        res.set_content(j.dump(), "application/json; charset=utf-8");
    }

    static void send_error(httplib::Response& res, int status, const std::string& text) {
        send_json(res, {{"ok", false}, {"output", json::array()}, {"error", text}}, status);
    }

    // Fills the page's two placeholders: an import map sending each module to its URL with the
    // token query, and the token itself.
    std::string page_html() {
        const fs::path dir = opt.page_dir;
        std::string html = read_whole_file((dir / "index.html").string());
        json map = json::object();
        const std::string q = "?token=" + token;
        map["three"] = "/vendor/three/build/three.module.js" + q;
        map["three/addons/controls/OrbitControls.js"] = "/vendor/three/examples/jsm/controls/OrbitControls.js" + q;
        map["three/addons/controls/TransformControls.js"] =
            "/vendor/three/examples/jsm/controls/TransformControls.js" + q;
        // Relative imports lose the query: map each module file to itself with it.
        map["/vendor/three/build/three.core.js"] = "/vendor/three/build/three.core.js" + q;
        std::error_code ec;
        // Every .js file in the page folder is mapped to its own URL with the token; a folder that
        // cannot be read adds none.
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ".js")
                map["/studio/" + e.path().filename().string()] = "/studio/" + e.path().filename().string() + q;
        const std::string import_map = "<script type=\"importmap\">" + json{{"imports", map}}.dump() + "</script>";
        auto replace_all = [&](const std::string& from, const std::string& to) {
            // The search resumes after the inserted text, so a replacement that contains the
            // placeholder is not replaced again.
            for (size_t at = html.find(from); at != std::string::npos; at = html.find(from, at + to.size()))
                html.replace(at, from.size(), to);
        };
        replace_all("<!--IMPORTMAP-->", import_map);
        replace_all("%TOKEN%", token);
        return html;
    }

    void routes() {
        // Each open connection holds a worker: the event stream for as long as
        // the page lives, and a browser keeps several more alive.
        http.new_task_queue = [] { return new httplib::ThreadPool(24); };
        http.set_tcp_nodelay(true);
        // Bodies larger than upload_limit are refused by the library before any handler runs.
        http.set_payload_max_length(opt.upload_limit);
        http.set_keep_alive_max_count(100000);
        http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            // Runs before every route: answers get no-store unless a route replaces it, and a
            // request without the token or the right Host is answered 403 here.
            res.set_header("Cache-Control", "no-store");
            // Compression on a loopback connection only costs time (brotli at
            // its best quality takes seconds for three.js): ask for none. The
            // library hands the request over as const, but owns it mutable.
            const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
            if (allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
            res.status = 403;
            res.set_content("forbidden: this studio needs its token and a Host of 127.0.0.1 or localhost\n",
                            "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        });
        // An exception from any handler, tool_error from on_host included, becomes a 500 in the
        // same JSON shape the command routes answer with.
        http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "internal error";
            try {
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            send_error(res, 500, what);
        });

        http.Get("/", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock l(m);
            // A page that is reloading lets go of its stream in a moment.
            events_cv.wait_for(l, std::chrono::milliseconds(2000), [&] { return driver.empty() || closing; });
            if (!driver.empty()) {
                res.status = 409;
                res.set_content(
                    "<!doctype html><meta charset=\"utf-8\"><title>V.A.S.K. studio: already in use</title>"
                    "<body style=\"font:16px sans-serif;margin:3em\"><h1>Already in use</h1>"
                    "<p>Another page is driving this studio. Close it (or its tab) and load this page again.</p>",
                    "text/html; charset=utf-8");
                return;
            }
            l.unlock();
            res.set_content(page_html(), "text/html; charset=utf-8");
        });
        http.Get(R"(/studio/([A-Za-z0-9_.-]+))", [this](const httplib::Request& req, httplib::Response& res) {
            const fs::path p = fs::path(opt.page_dir) / req.matches[1].str();
            // The route pattern already keeps slashes out; a leading dot is refused too, so hidden
            // files and ".." are not served.
            if (req.matches[1].str().front() == '.' || !fs::is_regular_file(p)) {
                res.status = 404;
                return;
            }
            res.set_content(read_whole_file(p.string()), mime_type(p));
        });
        http.Get(R"(/vendor/three/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            // Only the listed three.js files are served, by exact match of the rest of the path.
            for (const char* f : three_files) {
                if (req.matches[1].str() != f) continue;
                const fs::path p = fs::path(opt.page_dir) / "node_modules/three" / f;
                // The pinned three.js does not change while the studio runs: a
                // reload takes it, compiled, from the browser's cache.
                res.headers.erase("Cache-Control");
                res.set_header("Cache-Control", "private, max-age=86400, immutable");
                res.set_content(read_whole_file(p.string()), mime_type(p));
                return;
            }
            res.status = 404;
        });

        http.Get("/api/scene", [this](const httplib::Request&, httplib::Response& res) {
            const std::string text =
                on_host([this] { return scene_file_text(app->host_scene()); });
            res.set_content(text, "application/json; charset=utf-8");
        });
        http.Post("/api/commands", [this](const httplib::Request& req, httplib::Response& res) {
            // The whole body runs as one batch on the host thread; the answer carries its ok,
            // error and output.
            send_json(res, on_host([&] { return run_commands(req.body); }));
        });
        // A live step (a drag step, a slider move): the lines and the frame that
        // shows them in one round trip; the answer's head carries the result.
        http.Post("/api/step", [this](const httplib::Request& req, httplib::Response& res) {
            step_timer t;
            std::string body = on_host([&] {
                t.mark("queue");
                // pass_notices only counts up, so its difference across the step is the number of
                // passes this step asked for.
                const unsigned long notices = app->pass_notices();
                std::string result = run_commands(req.body).dump();
                t.mark("run");
                // The frame is built in the same host job, so no other request's lines run between
                // the step and the frame that shows it.
                std::string f = frame(false, result, &t);
                t.count("passes", app->pass_notices() - notices);
                return f;
            });
            t.send(res);
            res.set_content(std::move(body), "application/octet-stream");
        });
        http.Get("/api/frame", [this](const httplib::Request& req, httplib::Response& res) {
            // A full parameter with any value asks for a full frame.
            const bool full = req.has_param("full");
            step_timer t;
            std::string body = on_host([&] {
                t.mark("queue");
                return frame(full, "", &t);
            });
            t.send(res);
            res.set_content(std::move(body), "application/octet-stream");
        });
        http.Get("/api/session", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"session.vask\"");
            res.set_content(on_host([this] { return session_text(); }), "text/plain; charset=utf-8");
        });
        http.Get("/api/obj", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string word = req.get_param_value("shape");
            std::string error;
            // error is written on the host thread and read here only after on_host has returned.
            const std::string text = on_host([&]() -> std::string {
                vhost::node* n = app->host_scene().find(word);
                // Only a polygon mesh is written, from its stored vertices and faces.
                if (!n || n->type() != shape_polygon_mesh) {
                    error = "\"" + word + "\" is not a polygon mesh";
                    return {};
                }
                const vhost::shape_data& d = std::as_const(*n).data();
                return obj_text(n->name_utf8(), d.vertices, d.faces);
            });
            if (!error.empty()) return send_error(res, 400, error);
            res.set_header("Content-Disposition", "attachment; filename=\"shape.obj\"");
            res.set_content(text, "text/plain; charset=utf-8");
        });
        http.Get("/api/files", [this](const httplib::Request&, httplib::Response& res) {
            json files = json::array();
            std::error_code ec;
            // Collects at most 500 files below the root; hidden folders, node_modules, folders
            // whose names begin with out, and folders three or more levels down are not entered.
            fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
            for (; !ec && it != end && files.size() < 500; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (it->is_directory(ec) &&
                    (name.front() == '.' || name == "node_modules" || name.rfind("out", 0) == 0 || it.depth() >= 3)) {
                    it.disable_recursion_pending();
                    continue;
                }
                const std::string ext = it->path().extension().string();
                // Only .json, .vask and .obj files are listed, relative to the root with forward
                // slashes.
                if (it->is_regular_file(ec) && (ext == ".json" || ext == ".vask" || ext == ".obj"))
                    files.push_back(it->path().lexically_relative(root).generic_string());
            }
            std::sort(files.begin(), files.end());
            send_json(res, {{"files", files}});
        });
        http.Post("/api/upload", [this](const httplib::Request& req, httplib::Response& res) {
            upload(req, res);
        });
        http.Post("/api/animation", [this](const httplib::Request& req, httplib::Response& res) {
            animation(req, res);
        });

        http.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
            // The first stream of a page makes it the driver; another page is refused with 409
            // while it lives, but the same page may connect again.
            const std::string page = req.get_param_value("page");
            uint64_t generation = 0;
            json hello;
            {
                std::lock_guard l(m);
                if (page.empty() || (!driver.empty() && driver != page)) {
                    send_json(res, {{"error", "already in use"}}, 409);
                    return;
                }
                driver = page;
                // Each connection gets a new generation, so page_gone can tell which stream
                // closed.
                generation = ++driver_generation;
                // hello hands a reloaded page the prompt still waiting, if there is one.
                hello = {{"page", page}, {"prompt", prompt_form}};
            }
            // Shared so that the provider, called again for every chunk, keeps its place between
            // calls.
            auto cursor = std::make_shared<uint64_t>(0);
            auto first = std::make_shared<bool>(true);
            res.set_chunked_content_provider(
                "text/event-stream",
                [this, cursor, first, hello](size_t, httplib::DataSink& sink) {
                    std::string chunk;
                    {
                        std::unique_lock l(m);
                        if (*first) {
                            *first = false;
                            *cursor = next_event;
                            chunk = event_text("hello", hello);
                        } else {
                            // Waits up to 400 ms for an event at or past the cursor; on a timeout
                            // the chunk stays empty and a ping goes out.
                            events_cv.wait_for(l, std::chrono::milliseconds(400), [&] {
                                return closing || (!events.empty() && events.back().first >= *cursor);
                            });
                            if (closing) return false;
                            for (const auto& [id, text] : events)
                                if (id >= *cursor) chunk += text;
                            *cursor = next_event;
                        }
                    }
                    // The heartbeat also finds out that a page went away.
                    if (chunk.empty()) chunk = ": ping\n\n";
                    return sink.write(chunk.data(), chunk.size());
                },
                [this, page, generation](bool) { page_gone(page, generation); });
        });
        http.Post("/api/answer", [this](const httplib::Request& req, httplib::Response& res) {
            // Parsed without exceptions: a body that is not JSON gives a discarded value, which
            // fails the object check below.
            json a = json::parse(req.body, nullptr, false);
            if (!a.is_object() || !a.contains("id") || !a["id"].is_number_unsigned())
                return send_error(res, 400, "an answer is {\"id\": N, \"ok\": true|false, \"values\": {...}} or {\"id\": N, \"yes\": true|false}");
            // Values are checked here as well as in ask_dialog, so the page hears why an answer is
            // refused.
            if (a.contains("values")) {
                if (!a["values"].is_object()) return send_error(res, 400, "\"values\" is an object of INDEX: VALUE");
                for (const auto& [key, value] : a["values"].items()) {
                    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
                    if (!plain_value(text))
                        return send_error(res, 400, "item " + key + ": \"" + text + "\" is neither a number nor x,y,z");
                }
            }
            std::lock_guard l(m);
            // The id must be the waiting prompt's; an answer to a prompt already done, or to none
            // at all, is refused with 409.
            if (prompt_id == 0 || a["id"].get<uint64_t>() != prompt_id)
                return send_error(res, 409, "no such dialog or box is waiting");
            // wait_for_person takes the answer once prompt_cv wakes it on the host thread.
            prompt_answer = std::move(a);
            prompt_cv.notify_all();
            send_json(res, {{"ok", true}});
        });
        http.Post("/api/bye", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string page = req.get_param_value("page");
            {
                std::lock_guard l(m);
                // Only the driver's own bye clears it; bumping the generation makes its stream's
                // later close a no-op in page_gone.
                if (!page.empty() && page == driver) {
                    driver.clear();
                    ++driver_generation;
                    if (prompt_id) prompt_cancelled = true;
                    prompt_cv.notify_all();
                    events_cv.notify_all();
                }
            }
            send_json(res, {{"ok", true}});
        });
    }

    // An OBJ file from the page: kept in the start folder, then added as a
    // mesh with the same command a script would use. A file that the host
    // cannot read is removed again: nothing of a bad upload stays.
    void upload(const httplib::Request& req, httplib::Response& res) {
        // filename() drops any folders in the given name; every character other than letters,
        // digits, -, _ and . becomes _.
        std::string name = fs::path(req.get_param_value("name")).filename().string();
        std::string clean;
        for (char c : name)
            clean += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') ? c : '_';
        // The cleaned name must end in .obj and must not start with a dot.
        if (clean.empty() || clean.front() == '.' || fs::path(clean).extension() != ".obj")
            return send_error(res, 400, "upload: \"" + name + "\" is not the name of an .obj file");
        const std::string stem = fs::path(clean).stem().string();
        std::string target = clean;
        std::error_code ec;
        // A name already taken moves on: shape.obj becomes shape-2.obj, then shape-3.obj, and so
        // on until a free name turns up.
        for (int k = 2; fs::exists(root / target, ec); ++k) target = stem + "-" + std::to_string(k) + ".obj";
        // The mesh is named by the mesh parameter when it is given and not empty, otherwise by the
        // file's stem.
        const std::string mesh = req.has_param("mesh") && !req.get_param_value("mesh").empty()
                                     ? req.get_param_value("mesh")
                                     : stem;
        // Writing and adding run in one host job, so no other line runs between them.
        json result = on_host([&] {
            try {
                write_file_atomically(confined_path(root, target), req.body);
            } catch (const std::exception& e) {
                return json{{"ok", false}, {"output", json::array()}, {"error", std::string("upload: ") + e.what()}};
            }
            // The add goes through run_commands, so it enters the session as an ordinary script
            // line.
            json r = run_commands("add mesh " + script_word(mesh) + " " + script_word(target));
            // A refused add removes the file just written; the result still names it.
            if (!r["ok"].get<bool>()) fs::remove(root / target, ec);
            r["file"] = target;
            return r;
        });
        send_json(res, result);
    }

    // The timeline's keys from the page: a pose file written into the start
    // folder under a fresh name, then given to the scene with `animation`, so
    // that the session replays each state of the keys as it was. A file the
    // host refuses is removed again.
    void animation(const httplib::Request& req, httplib::Response& res) {
        json result = on_host([&] {
            std::string target;
            std::error_code ec;
            // The first name from animation-1.json up that is free, chosen on the host thread
            // alongside the write.
            for (int k = 1; target.empty() || fs::exists(root / target, ec); ++k)
                target = "animation-" + std::to_string(k) + ".json";
            try {
                write_file_atomically(confined_path(root, target), req.body);
            } catch (const std::exception& e) {
                return json{{"ok", false}, {"output", json::array()}, {"error", std::string("animation: ") + e.what()}};
            }
            // Like the upload, the animation line goes through run_commands and so into the
            // session.
            json r = run_commands("animation " + script_word(target));
            if (!r["ok"].get<bool>()) fs::remove(root / target, ec);
            r["file"] = target;
            return r;
        });
        send_json(res, result);
    }

    studio_options opt;
    std::ostream& log;
    fs::path root;
    std::string token;
    int port = 0;
    httplib::Server http;

    std::mutex jobs_m;
    std::condition_variable jobs_cv;
    std::deque<std::function<void()>> jobs;
    bool host_stop = false;
    std::thread host;

    // Owned by the host thread.
    std::unique_ptr<vhost::host_app> app;
    // The streams the runner writes to; each complete line written to them goes through host_line.
    line_buffer out_buffer, notes_buffer;
    std::ostream out{&out_buffer};
    std::ostream notes{&notes_buffer};
    std::unique_ptr<script_runner> runner;
    frame_encoder frames;
    // Every line that ran, with dialog answers and added redraws, in order; session_text writes it
    // out.
    std::vector<std::string> session;
    std::vector<std::string> pre_lines;  // answers given while one line ran
    std::vector<std::string>* batch_output = nullptr;
    // Starts false, so the first frame redraws; frame sets it again after redrawing.
    bool drawing_fresh = false;
    std::string file;           // last scene file loaded or saved, relative
    std::string file_at_start;  // the start scene, relative, when inside

    // Events, the driving page and the waiting dialog or box: under m.
    std::mutex m;
    // events_cv wakes event streams and a waiting page load; prompt_cv wakes wait_for_person.
    std::condition_variable events_cv, prompt_cv;
    std::deque<std::pair<uint64_t, std::string>> events;
    uint64_t next_event = 1;
    bool closing = false;
    std::string driver;
    uint64_t driver_generation = 0;
    uint64_t next_prompt = 1;
    // 0 means no dialog or box is waiting.
    uint64_t prompt_id = 0;
    json prompt_form = nullptr;
    std::optional<json> prompt_answer;
    bool prompt_cancelled = false;
};

studio_server::studio_server(std::unique_ptr<vhost::plugin_library> library, const studio_options& options,
                             std::ostream& log)
    : p_(std::make_unique<impl>(std::move(library), options, log)) {}

studio_server::~studio_server() = default;

int studio_server::port() const { return p_->port; }
const std::string& studio_server::token() const { return p_->token; }
std::string studio_server::url() const {
    return "http://127.0.0.1:" + std::to_string(p_->port) + "/?token=" + p_->token;
}

// Blocks, serving on the port bound in the constructor, until stop is called.
void studio_server::serve() { p_->http.listen_after_bind(); }
void studio_server::stop() { p_->stop(); }

int run_studio(std::unique_ptr<vhost::plugin_library> library, const studio_options& options, std::ostream& out,
               std::ostream& err) {
    // Signals go to one waiting thread, which stops the server; every other
    // thread (HTTP, host) is started with them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a page that went away is a failed write, not a signal

    std::unique_ptr<studio_server> server;
    try {
        server = std::make_unique<studio_server>(std::move(library), options, err);
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return 1;
    }
    out << "studio: " << server->url() << std::endl;
    std::atomic<bool> signalled{false};
    // The waiter turns SIGINT or SIGTERM into server->stop, which makes serve return below.
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        signalled = true;
        server->stop();
    });
    server->serve();
    // Should serving end on its own, the waiter is woken to end as well.
    if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    // Destroying the server runs the jobs still queued, then ends its host thread.
    server.reset();
    out << "studio: stopped" << std::endl;
    return 0;
}

}  // namespace vask::tool
